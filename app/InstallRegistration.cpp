#include "app/InstallRegistration.h"

#include "app/Shortcuts.h"
#include "config/ConfiguredPath.h"
#include "config/GameConfig.h"
#include "platform/RegistryStore.h"
#include "platform/UserFolders.h"

#include <wx/datetime.h>

#include <filesystem>
#include <system_error>

wxString ProgramDataFolder()
{
    const wxString folder = UserFolders::DataHome();
    if (folder.empty())
        return wxString();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(folder.utf8_string()), error);
    return error ? wxString() : folder;
}

void RegisterUninstallEntry(const GameConfig& config, const wxString& installFolder)
{
    const Installer& installer = *config.installer;
    const RegistryStore store;
    const auto key = store.CreateKey(RegistryStore::Root::LocalMachine, installer.CtrlText("RegRoute"));
    if (!key)
        return;
    key->SetString("DisplayIcon", ConfiguredPath::Join(installFolder, installer.CtrlText("installed_exe")));
    key->SetString("DisplayName", installer.CtrlText("DisplayName"));
    key->SetString("DisplayVersion", installer.CtrlText("DisplayVersion"));
    key->SetString("InstallDate", wxDateTime::Now().Format("%Y-%m-%d"));
    key->SetString("InstallLocation", installFolder);
    key->SetString("Publisher", installer.CtrlText("Publisher"));
    key->SetString("UninstallString", "\"" + ProgramDataFolder() + installer.CtrlText("UninstallString"));
    key->SetString("URLInfoAbout", installer.CtrlText("URLInfoAbout"));
}

wxString DefaultInstallRoot()
{
    return JoinPath(UserFolders::ProgramsFolder(), "Orvane");
}

void MakeGameShortcut(const GameConfig& config, const wxString& installFolder)
{
    const wxString name = config.window->CtrlText("shortcut_name");
    if (name.empty())
        return;
    MakeShortcut(name + ".lnk", wxString(),
                 ConfiguredPath::Join(installFolder, config.window->CtrlText("download_file")), installFolder);
}
