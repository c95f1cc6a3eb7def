#pragma once

#include <wx/string.h>

class GameConfig;

// The installed game's entry in the desktop's application menu, <application id>-game.desktop in
// the user's menu folder (a shell link in the Start menu on Windows): it starts the game as the
// first desktop shortcut does, and offers the downloader's "Verify and repair" and "Uninstall" as
// its actions (shell links have no actions).
class GameMenuEntry
{
  public:
    // applicationId: the downloader's ("brisko-quorlan").
    explicit GameMenuEntry(const wxString& applicationId);

    static const char* const kRepairOption;
    static const char* const kUninstallOption;

    // Writes the entry, replacing one of the same id. Nothing is written when the configuration
    // names no game program ("download_file"). True when written; failures are logged.
    bool Write(const GameConfig& config, const wxString& installFolder) const;
    void Remove() const;

    // Where the entry is written; empty when the user has no data folder.
    wxString Path() const;
    // The game's own picture when the install folder has one (a PNG or SVG named by "DisplayIcon",
    // or named as the game program), else the downloader's themed icon.
    wxString IconFor(const GameConfig& config, const wxString& installFolder) const;

  private:
    wxString applicationId_;
};
