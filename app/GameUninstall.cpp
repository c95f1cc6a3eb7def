/*
 * Removes an install using the manifest in the work folder. Run loads it, checks that the folder
 * may be removed and asks the caller to confirm. It then deletes the recorded files, the desktop
 * and menu entries, the registry keys and finally the work folder. A manifest that fails to load,
 * a refused folder or a declined question each return before anything is deleted.
 */
#include "app/GameUninstall.h"

#include "Pindle/log/logger"
#include "app/GameMenuEntry.h"
#include "app/Shortcuts.h"
#include "download/InstallManifest.h"
#include "download/InstallRemoval.h"
#include "platform/DesktopShortcut.h"
#include "platform/RegistryStore.h"
#include "platform/UserFolders.h"

#include <wx/filename.h>

#include <exception>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kNoManifestText = "No install manifest to uninstall by : ";
const char* const kRefusedText = "Uninstall refused for the folder ";

fs::path ToPath(const wxString& text)
{
    return fs::u8path(text.utf8_string());
}

// The folder the registration names for the install, empty when there is none.
wxString RegisteredFolder(const InstallManifest& manifest)
{
    const RegistryStore store;
    // Only keys under the local-machine root are consulted. The first key that opens and has an
    // InstallLocation value decides.
    for (const InstallManifest::RegistryKey& recorded : manifest.registryKeys) {
        RegistryStore::Root root;
        wxString location;
        if (InstallManifest::RootOf(recorded.root, &root) && root == RegistryStore::Root::LocalMachine)
            if (const auto key = store.OpenKey(root, recorded.path))
                if (key->GetString("InstallLocation", &location))
                    return location;
    }
    return wxString();
}
} // namespace

GameUninstall::GameUninstall(const wxString& workFolder, const wxString& applicationId)
    : workFolder_(workFolder), applicationId_(applicationId)
{
}

GameUninstall::Outcome GameUninstall::Run(const std::function<bool(const wxString&, const wxString&)>& ask)
{
    const wxString manifestPath = workFolder_ + InstallManifest::kFileName;
    InstallManifest manifest;
    try {
        manifest = InstallManifest::Load(manifestPath);
    } catch (const std::exception& error) {
        Logger::ErrorLog(kNoManifestText + wxString::FromUTF8(error.what()));
        return Outcome::NoRecord;
    }
    name_ = manifest.name.empty() ? applicationId_ : manifest.name;
    folder_ = manifest.installFolder;
    // The registration's folder is the one recorded at install time where there is one.
    const wxString registered = RegisteredFolder(manifest);
    const wxString recorded = registered.empty() ? manifest.installFolder : registered;
    // The check runs before the question, so the player is never asked about a folder that would
    // then be refused.
    if (!InstallRemoval::IsRemovable(folder_, recorded, UserFolders::HomeFolder())) {
        Logger::ErrorLog(kRefusedText + folder_);
        return Outcome::Refused;
    }
    if (!ask(name_, folder_))
        return Outcome::Declined;

    // Whatever RemoveFiles reports is kept in left_, which the caller lists after the removal
    // message.
    left_ = InstallRemoval::RemoveFiles(manifest);
    RemoveDesktopEntries(manifest.shortcuts, manifest.menuEntry);
    const RegistryStore store;
    for (const InstallManifest::RegistryKey& key : manifest.registryKeys) {
        RegistryStore::Root root;
        if (InstallManifest::RootOf(key.root, &root))
            store.DeleteKey(root, key.path);
    }
    // A failure removing the work folder is swallowed, and the run still reports Removed.
    std::error_code error;
    fs::remove_all(ToPath(workFolder_), error);
    return Outcome::Removed;
}

void GameUninstall::RemoveDesktopEntries(const std::vector<wxString>& shortcuts,
                                         const wxString& menuEntry) const
{
    // Only files where this program writes them: the manifest is a file anyone could edit.
    const fs::path desktop = ToPath(UserFolders::DesktopFolder()).lexically_normal();
    std::error_code error;
    for (const wxString& shortcut : shortcuts) {
        const fs::path path = ToPath(shortcut).lexically_normal();
        // A shortcut is removed only if it sits directly in the desktop folder and has the
        // shortcut extension. One in a desktop subfolder, or with another extension, is left
        // alone.
        if (path.parent_path() == desktop && path.extension() == ToPath(DesktopShortcut::FileExtension()))
            fs::remove(path, error);
    }
    const GameMenuEntry menu(applicationId_);
    // The recorded entry is honoured only if it normalises to this application's own entry path.
    // GameMenuEntry then removes its own path, not the recorded text.
    if (!menuEntry.empty() && ToPath(menuEntry).lexically_normal() == ToPath(menu.Path()).lexically_normal())
        menu.Remove();
}
