/*
 * Quorlan's profile keeps its documents under an installer path of the base URL and uses the
 * shared install root. To the shared steps it adds a second shortcut and a current-user
 * registration for the Ruvuviri client. ShortcutNames and RegisteredKeys extend the defaults with
 * exactly these additions, so an uninstall finds what MakeShortcuts and RegisterInstall wrote.
 */
#include "app/Quorlan.h"

#include "app/InstallRegistration.h"
#include "app/Shortcuts.h"
#include "config/ConfiguredPath.h"
#include "config/GameConfig.h"
#include "platform/RegistryStore.h"

namespace {
const char* const kConfigPath = "/installer/Quorlan/config/brsk_ex_quorlan.xml";
const char* const kLanguagePath = "/installer/Quorlan/config/brsk_ex_multi_lang.xml";
} // namespace

Quorlan::Quorlan(const wxString& baseUrl) : baseUrl_(baseUrl) {}

wxString Quorlan::GetConfigUrl() const
{
    return baseUrl_ + kConfigPath;
}

wxString Quorlan::GetInstallRoot() const
{
    return DefaultInstallRoot();
}

wxString Quorlan::GetLanguageUrl() const
{
    return baseUrl_ + kLanguagePath;
}

void Quorlan::MakeShortcuts(const GameConfig& config, const wxString& installFolder)
{
    MakeGameShortcut(config, installFolder);
    // The client's shortcut is made whenever the entry exists, even with an empty name.
    const InstallerCtrl* name = config.installer->FindCtrl("RuvuviriShortcutName");
    if (name)
        MakeShortcut(
            name->text + ".lnk", wxString(),
            ConfiguredPath::Join(installFolder, config.installer->CtrlText("RuvuviriShortcutTargetName")),
            installFolder);
}

void Quorlan::RegisterInstall(const GameConfig& config, const wxString& installFolder)
{
    RegisterUninstallEntry(config, installFolder);
    const RegistryStore store;
    const auto key =
        store.CreateKey(RegistryStore::Root::CurrentUser, config.installer->CtrlText("RuvuviriRegPath"));
    // The client's executable path goes under the current-user root. A key that cannot be made is
    // skipped without logging, but the uninstall entry above has already been written.
    if (key)
        key->SetString("exe_path", ConfiguredPath::Join(installFolder,
                                                        config.installer->CtrlText("RuvuviriClientExePath")));
}

std::vector<wxString> Quorlan::ShortcutNames(const GameConfig& config) const
{
    std::vector<wxString> names = Games::ShortcutNames(config);
    // This uses the same presence test as MakeShortcuts, so an entry with empty text is still
    // listed, as ".lnk".
    if (const InstallerCtrl* name = config.installer->FindCtrl("RuvuviriShortcutName"))
        names.push_back(name->text + ".lnk");
    return names;
}

std::vector<Games::RegisteredKey> Quorlan::RegisteredKeys(const GameConfig& config) const
{
    std::vector<RegisteredKey> keys = Games::RegisteredKeys(config);
    // The key is listed whether or not RegisterInstall managed to create it.
    keys.emplace_back(RegistryStore::Root::CurrentUser, config.installer->CtrlText("RuvuviriRegPath"));
    return keys;
}
