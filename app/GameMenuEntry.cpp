/*
 * Builds and saves the installed game's menu entry. Write picks a display name and the game
 * program from the configuration, and IconFor chooses its picture. The downloader's own executable
 * is added as two actions carrying the repair and uninstall options that CommandLine recognises.
 * Path and Remove derive the same file name from the application id, so an entry written earlier
 * is found again for removal.
 */
#include "app/GameMenuEntry.h"

#include "app/MenuEntryFile.h"
#include "config/ConfiguredPath.h"
#include "config/GameConfig.h"
#include "platform/DesktopShortcut.h"
#include "platform/UserFolders.h"

#include <wx/filename.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace {
const char* const kEntrySuffix = "-game";
const char* const kCategories = "Game;";
const char* const kRepairActionId = "verify";
const char* const kRepairActionName = "Verify and repair";
const char* const kUninstallActionId = "uninstall";
const char* const kUninstallActionName = "Uninstall";
const char* const kIconExtensions[] = {"png", "svg"};

std::filesystem::path ToPath(const wxString& text)
{
    return std::filesystem::u8path(text.utf8_string());
}

bool IsFile(const wxString& path)
{
    std::error_code ignored;
    return !path.empty() && std::filesystem::is_regular_file(ToPath(path), ignored);
}

bool HasIconExtension(const wxString& path)
{
    // Lower-cased first, so "Game.PNG" matches as well as "game.png".
    const wxString extension = wxFileName(path).GetExt().Lower();
    for (const char* known : kIconExtensions)
        if (extension == known)
            return true;
    return false;
}
} // namespace

const char* const GameMenuEntry::kRepairOption = "--repair";
const char* const GameMenuEntry::kUninstallOption = "--uninstall";

GameMenuEntry::GameMenuEntry(const wxString& applicationId) : applicationId_(applicationId) {}

wxString GameMenuEntry::Path() const
{
    if (applicationId_.empty())
        return wxString();
    return MenuEntryFile::PathOf(applicationId_ + kEntrySuffix + DesktopShortcut::FileExtension());
}

wxString GameMenuEntry::IconFor(const GameConfig& config, const wxString& installFolder) const
{
    // A configured icon counts only with a PNG or SVG extension and as an existing regular file;
    // otherwise the program-named picture is tried.
    const wxString named = config.installer->CtrlText("DisplayIcon");
    if (!named.empty()) {
        const wxString path = ConfiguredPath::Join(installFolder, named);
        if (HasIconExtension(path) && IsFile(path))
            return path;
    }
    const wxString program = config.window->CtrlText("download_file");
    if (!program.empty()) {
        // Tries the program's path with each known extension in turn: a program "bin/game.exe"
        // gives "bin/game.png", then "bin/game.svg".
        wxFileName picture(ConfiguredPath::Join(installFolder, program));
        for (const char* extension : kIconExtensions) {
            picture.SetExt(extension);
            if (IsFile(picture.GetFullPath()))
                return picture.GetFullPath();
        }
    }
    // The downloader's icon goes by its id, the name the package installs it under.
    return applicationId_;
}

bool GameMenuEntry::Write(const GameConfig& config, const wxString& installFolder) const
{
    const wxString program = config.window->CtrlText("download_file");
    // Without a program the entry would have nothing to start, so false is returned before any
    // file is touched.
    if (program.empty())
        return false;
    // The name falls back from DisplayName to shortcut_name to the application id.
    wxString name = config.installer->CtrlText("DisplayName");
    if (name.empty())
        name = config.window->CtrlText("shortcut_name");
    if (name.empty())
        name = applicationId_;
    DesktopShortcut entry(name, ConfiguredPath::Join(installFolder, program), {});
    entry.SetDescription(wxString(), IconFor(config, installFolder), kCategories);
    const wxString downloader = UserFolders::ExecutablePath();
    entry.AddAction(kRepairActionId, kRepairActionName, downloader, {kRepairOption});
    entry.AddAction(kUninstallActionId, kUninstallActionName, downloader, {kUninstallOption});
    return MenuEntryFile::Save(entry, Path());
}

void GameMenuEntry::Remove() const
{
    MenuEntryFile::Remove(Path());
}
