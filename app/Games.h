#pragma once

#include "platform/RegistryStore.h"

#include <wx/string.h>

#include <memory>
#include <utility>
#include <vector>

class GameConfig;

// A game profile: the two document URLs, the default install root and the installation steps.
class Games
{
  public:
    virtual ~Games() = default;
    virtual wxString GetConfigUrl() const = 0;
    virtual wxString GetInstallRoot() const = 0;
    virtual wxString GetLanguageUrl() const = 0;
    virtual void MakeShortcuts(const GameConfig& config, const wxString& installFolder) = 0;
    virtual void RegisterInstall(const GameConfig& config, const wxString& installFolder) = 0;

    // What the two steps above write, so that an uninstall removes exactly that: the names of
    // the shortcuts (as MakeShortcut takes them) and the registration keys.
    virtual std::vector<wxString> ShortcutNames(const GameConfig& config) const;
    using RegisteredKey = std::pair<RegistryStore::Root, wxString>;
    virtual std::vector<RegisteredKey> RegisteredKeys(const GameConfig& config) const;

    // 1 Tessaly, 2 Embrith, 3 Quorlan; any other code gives none.
    static std::unique_ptr<Games> Create(int code);

    // How the desktop knows the downloader of a profile: "brisko-" and the profile's name in
    // lower case. It names the application entry ("<id>.desktop"), the window class and the
    // program name. Empty for a code without a profile.
    static wxString ApplicationId(int code);
};
