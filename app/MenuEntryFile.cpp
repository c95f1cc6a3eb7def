/*
 * Resolves menu-entry paths, either in the user's menu folder or under a data folder's
 * "applications" folder, and writes or deletes the entry file there. Save creates the parent
 * folders first and logs each failure with an error code, in the same text that MakeShortcut uses.
 * Remove ignores every error, so removing an entry that is absent stays quiet.
 */
#include "app/MenuEntryFile.h"

#include "Pindle/log/logger"
#include "app/Shortcuts.h"
#include "platform/DesktopShortcut.h"
#include "platform/UserFolders.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {
const char* const kApplicationsFolder = "applications";
const char* const kFailedText = "Fail to make shortcut : ";

std::filesystem::path ToPath(const wxString& text)
{
    return std::filesystem::u8path(text.utf8_string());
}

bool Failed(int code)
{
    Logger::ErrorLog(kFailedText + wxString::Format("%d", code));
    return false;
}
} // namespace

wxString MenuEntryFile::PathOf(const wxString& fileName)
{
    const wxString menu = UserFolders::MenuFolder();
    if (menu.empty() || fileName.empty())
        return wxString();
    return JoinPath(menu, fileName);
}

wxString MenuEntryFile::PathUnder(const wxString& dataFolder, const wxString& fileName)
{
    if (fileName.empty())
        return wxString();
    return JoinPath(JoinPath(dataFolder, kApplicationsFolder), fileName);
}

bool MenuEntryFile::Save(const DesktopShortcut& entry, const wxString& path)
{
    // An empty path, which PathOf returns when there is no menu folder, is logged as a
    // missing-file error and nothing is written.
    if (path.empty())
        return Failed(ENOENT);
    std::error_code error;
    std::filesystem::create_directories(ToPath(path).parent_path(), error);
    if (error)
        return Failed(error.value());
    const int code = entry.Save(path);
    if (code != 0)
        return Failed(code);
    return true;
}

void MenuEntryFile::Remove(const wxString& path)
{
    if (path.empty())
        return;
    std::error_code ignored;
    // The error is dropped on purpose: an uninstall removes the entry whether or not it was ever
    // made.
    std::filesystem::remove(ToPath(path), ignored);
}
