/*
 * One game profile. Its configuration and language URLs are fixed paths appended to the base URL
 * given at construction, it installs under the default root, and its shortcut and
 * uninstall-registration steps delegate to shared helpers.
 */
#include "app/Embrith.h"

#include "app/InstallRegistration.h"
#include "app/Shortcuts.h"

namespace {
const char* const kConfigPath = "/downloader/embrith/config/brsk_ex_embrith.xml";
const char* const kLanguagePath = "/downloader/embrith/config/brsk_ex_multi_lang.xml";
} // namespace

Embrith::Embrith(const wxString& baseUrl) : baseUrl_(baseUrl) {}

wxString Embrith::GetConfigUrl() const
{
    return baseUrl_ + kConfigPath;
}

wxString Embrith::GetInstallRoot() const
{
    return DefaultInstallRoot();
}

wxString Embrith::GetLanguageUrl() const
{
    return baseUrl_ + kLanguagePath;
}

void Embrith::MakeShortcuts(const GameConfig& config, const wxString& installFolder)
{
    MakeGameShortcut(config, installFolder);
}

void Embrith::RegisterInstall(const GameConfig& config, const wxString& installFolder)
{
    RegisterUninstallEntry(config, installFolder);
}
