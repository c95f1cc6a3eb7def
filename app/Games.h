#pragma once

#include <wx/string.h>

#include <memory>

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

    // 1 Tessaly, 2 Embrith, 3 Quorlan; any other code gives none.
    static std::unique_ptr<Games> Create(int code);

    // How the desktop knows the downloader of a profile: "brisko-" and the profile's name in
    // lower case. It names the application entry ("<id>.desktop"), the window class and the
    // program name. Empty for a code without a profile.
    static wxString ApplicationId(int code);
};
