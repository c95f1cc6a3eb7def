/*
 * Declares Tessaly's profile. It overrides every virtual step of Games except ShortcutNames, so it
 * keeps the default list of one shortcut name.
 */
#pragma once

#include "app/Games.h"

class Tessaly : public Games
{
  public:
    // baseUrl: scheme and host of the profile's documents.
    explicit Tessaly(const wxString& baseUrl);

    wxString GetConfigUrl() const override;
    wxString GetInstallRoot() const override;
    wxString GetLanguageUrl() const override;
    void MakeShortcuts(const GameConfig& config, const wxString& installFolder) override;
    void RegisterInstall(const GameConfig& config, const wxString& installFolder) override;
    std::vector<RegisteredKey> RegisteredKeys(const GameConfig& config) const override;

  private:
    // The prefix of both document URLs, stored unchanged by the constructor.
    wxString baseUrl_;
};
