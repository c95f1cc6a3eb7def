/*
 * Holds the install steps every profile shares: the uninstall registration, the default install
 * root and the main desktop shortcut. It also builds the command line that reruns this program to
 * uninstall. The registration reads its values from the configuration's installer controls and the
 * shortcut from its window controls. Each step gives up without logging when its key cannot be
 * made or its name is empty.
 */
#include "app/InstallRegistration.h"

#include "app/GameMenuEntry.h"
#include "app/Shortcuts.h"
#include "config/ConfiguredPath.h"
#include "config/GameConfig.h"
#include "platform/RegistryStore.h"
#include "platform/UserFolders.h"

#include <wx/datetime.h>

#include <filesystem>
#include <system_error>

wxString UninstallCommand()
{
    // The configuration's "UninstallString" names a Windows uninstaller that no install here
    // brings; this program removes the game itself.
    return "\"" + UserFolders::ExecutablePath() + "\" " + GameMenuEntry::kUninstallOption;
}

void RegisterUninstallEntry(const GameConfig& config, const wxString& installFolder)
{
    const Installer& installer = *config.installer;
    const RegistryStore store;
    const auto key = store.CreateKey(RegistryStore::Root::LocalMachine, installer.CtrlText("RegRoute"));
    if (!key)
        return;
    // The icon is the configured executable inside the install folder, so the entry shows the
    // game's own icon.
    key->SetString("DisplayIcon", ConfiguredPath::Join(installFolder, installer.CtrlText("installed_exe")));
    key->SetString("DisplayName", installer.CtrlText("DisplayName"));
    key->SetString("DisplayVersion", installer.CtrlText("DisplayVersion"));
    // The date is taken at the moment of registration, in four-digit-year, month, day form.
    key->SetString("InstallDate", wxDateTime::Now().Format("%Y-%m-%d"));
    key->SetString("InstallLocation", installFolder);
    key->SetString("Publisher", installer.CtrlText("Publisher"));
    key->SetString("UninstallString", UninstallCommand());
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
    // The shortcut gets no arguments and targets the download file. MakeShortcut strips the ".lnk"
    // ending again, and the ending keeps the name in the form that Games::ShortcutNames lists.
    MakeShortcut(name + ".lnk", wxString(),
                 ConfiguredPath::Join(installFolder, config.window->CtrlText("download_file")), installFolder);
}
