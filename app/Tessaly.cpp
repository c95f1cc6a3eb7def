/*
 * Tessaly's profile keeps its documents under the base URL's config path and uses the shared
 * install root and main shortcut. Besides the uninstall entry, it registers a "tessalyurl" URL
 * class whose open command starts the launcher in the install folder. RegisteredKeys adds that
 * class key, so an uninstall removes the whole handler.
 */
#include "app/Tessaly.h"

#include "app/InstallRegistration.h"
#include "app/Shortcuts.h"
#include "platform/RegistryStore.h"

namespace {
const char* const kConfigPath = "/config/brsk_ex_tsl.xml";
const char* const kLanguagePath = "/config/brsk_ex_multi_lang.xml";
const char* const kUrlClassKey = "tessalyurl";
const char* const kUrlCommandKey = "tessalyurl\\shell\\open\\command";
const char* const kLauncherName = "/tslLauncher.exe";
} // namespace

Tessaly::Tessaly(const wxString& baseUrl) : baseUrl_(baseUrl) {}

wxString Tessaly::GetConfigUrl() const
{
    return baseUrl_ + kConfigPath;
}

wxString Tessaly::GetInstallRoot() const
{
    return DefaultInstallRoot();
}

wxString Tessaly::GetLanguageUrl() const
{
    return baseUrl_ + kLanguagePath;
}

void Tessaly::MakeShortcuts(const GameConfig& config, const wxString& installFolder)
{
    MakeGameShortcut(config, installFolder);
}

void Tessaly::RegisterInstall(const GameConfig& config, const wxString& installFolder)
{
    RegisterUninstallEntry(config, installFolder);
    const RegistryStore store;
    const auto key = store.CreateKey(RegistryStore::Root::ClassesRoot, kUrlCommandKey);
    if (key)
        key->SetString(wxString(), "\"" + installFolder + kLauncherName + "\" \"%1\"");
}

std::vector<Games::RegisteredKey> Tessaly::RegisteredKeys(const GameConfig& config) const
{
    std::vector<RegisteredKey> keys = Games::RegisteredKeys(config);
    // The whole URL class: the store made its parents for the command key alone.
    keys.emplace_back(RegistryStore::Root::ClassesRoot, kUrlClassKey);
    return keys;
}
