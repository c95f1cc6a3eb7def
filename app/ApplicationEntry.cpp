#include "app/ApplicationEntry.h"

#include "app/MenuEntryFile.h"
#include "platform/DesktopShortcut.h"
#include "platform/UserFolders.h"

#include <filesystem>
#include <system_error>

namespace {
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
    if (id_.empty())
        return wxString();
    return MenuEntryFile::PathOf(id_ + DesktopShortcut::FileExtension());
}

bool ApplicationEntry::IsPackaged() const
{
    for (const wxString& folder : UserFolders::DataDirs()) {
        std::error_code ignored;
        const wxString packaged = MenuEntryFile::PathUnder(folder, id_ + DesktopShortcut::FileExtension());
        if (std::filesystem::is_regular_file(ToPath(packaged), ignored))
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
    const wxString shown = name.empty() ? id_ : name;
    DesktopShortcut entry(shown, UserFolders::ExecutablePath(), arguments);
    entry.SetWindowClass(id_);
    // The icon goes by the id, the name the package installs it under.
    entry.SetDescription(kCommentStart + shown, id_, kCategories);
    return MenuEntryFile::Save(entry, Path());
}

void ApplicationEntry::Remove() const
{
    MenuEntryFile::Remove(Path());
}
