#include "app/ApplicationEntry.h"

#include "Pindle/log/logger"
#include "app/Shortcuts.h"
#include "platform/DesktopShortcut.h"
#include "platform/UserFolders.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {
const char* const kApplicationsFolder = "applications";
const char* const kEntryExtension = ".desktop";
// As the packaged entry has them, so that the menu keeps the entry under games with its icon
// while a download is kept.
const char* const kCommentStart = "Download and install ";
const char* const kCategories = "Game;";

std::filesystem::path ToPath(const wxString& text)
{
    return std::filesystem::u8path(text.utf8_string());
}
} // namespace

ApplicationEntry::ApplicationEntry(const wxString& id) : id_(id) {}

wxString ApplicationEntry::Path() const
{
    const wxString data = UserFolders::DataHome();
    if (data.empty() || id_.empty())
        return wxString();
    return JoinPath(JoinPath(data, kApplicationsFolder), id_ + kEntryExtension);
}

bool ApplicationEntry::IsPackaged() const
{
    for (const wxString& folder : UserFolders::DataDirs()) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(ToPath(JoinPath(JoinPath(folder, kApplicationsFolder), id_ + kEntryExtension)),
                                             ignored))
            return true;
    }
    return false;
}

bool ApplicationEntry::Write(const wxString& name, const std::vector<wxString>& arguments) const
{
    if (IsPackaged()) {
        Remove();
        return true;
    }
    const wxString path = Path();
    if (path.empty()) {
        Logger::ErrorLog("Fail to make shortcut : " + wxString::Format("%d", ENOENT));
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(ToPath(path).parent_path(), error);
    if (error) {
        Logger::ErrorLog("Fail to make shortcut : " + wxString::Format("%d", error.value()));
        return false;
    }
    const wxString shown = name.empty() ? id_ : name;
    DesktopShortcut entry(shown, UserFolders::ExecutablePath(), arguments);
    entry.SetWindowClass(id_);
    // The icon goes by the id, the name the package installs it under.
    entry.SetDescription(kCommentStart + shown, id_, kCategories);
    const int code = entry.Save(path);
    if (code != 0) {
        Logger::ErrorLog("Fail to make shortcut : " + wxString::Format("%d", code));
        return false;
    }
    return true;
}

void ApplicationEntry::Remove() const
{
    const wxString path = Path();
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(ToPath(path), ignored);
}
