/*
 * Finishes an install. The manifest takes the installer's display name. When the installer has
 * entries, shortcuts, registration and desktop items are made, and those found present are
 * recorded in the manifest. The manifest is then saved, and the game's programs are started in the
 * download folder.
 */
#include "download/DownloadWindowInstall.h"

#include "Pindle/log/logger"
#include "app/DeploymentSettings.h"
#include "app/GameMenuEntry.h"
#include "app/Games.h"
#include "app/Shortcuts.h"
#include "config/GameConfig.h"
#include "platform/ProgramLauncher.h"
#include "platform/RegistryStore.h"

#include <wx/filefn.h>
#include <wx/utils.h>

#include <vector>

namespace {
const char* const kManifestNotSavedText = "Fail to record the install manifest";
} // namespace

void DownloadWindowInstall::Complete(const wxString& installFolder, const wxString& downloadDir,
                                     InstallManifest manifest, const wxString& manifestPath) const
{
    manifest.name = config_->installer->CtrlText("DisplayName");
    if (config_->installer->HasEntries()) {
        profile_->MakeShortcuts(*config_, installFolder);
        profile_->RegisterInstall(*config_, installFolder);
        RecordDesktop(installFolder, manifest);
    }
    // A manifest that cannot be saved is only logged; the programs still start.
    if (!manifest.Save(manifestPath))
        Logger::ErrorLog(kManifestNotSavedText);
    const std::vector<wxString> programs = config_->ExecuteTargets(downloadDir);
    // With no program to start, the download folder is opened with the default browser instead.
    if (programs.empty())
        wxLaunchDefaultBrowser(downloadDir);
    for (const wxString& program : programs) {
        ProgramLauncher launcher;
        // A program that fails to start is logged, and the rest are still started.
        if (!launcher.Start(program, downloadDir))
            Logger::ErrorLog(launcher.GetLastError());
    }
}

void DownloadWindowInstall::RecordDesktop(const wxString& installFolder, InstallManifest& manifest) const
{
    const GameMenuEntry menu(Games::ApplicationId(DeploymentSettings::ProfileCode()));
    // The menu entry's path is recorded only when writing the entry succeeded.
    if (menu.Write(*config_, installFolder))
        manifest.menuEntry = menu.Path();
    for (const wxString& name : profile_->ShortcutNames(*config_)) {
        const wxString path = ShortcutFilePath(name);
        // Only shortcut files actually found on disk are recorded.
        if (wxFileExists(path))
            manifest.shortcuts.push_back(path);
    }
    const RegistryStore store;
    // Keys with an empty subkey name, or that cannot be opened, are left out of the manifest.
    for (const Games::RegisteredKey& key : profile_->RegisteredKeys(*config_))
        if (!key.second.empty() && store.OpenKey(key.first, key.second))
            manifest.registryKeys.push_back({InstallManifest::RootName(key.first), key.second});
}
