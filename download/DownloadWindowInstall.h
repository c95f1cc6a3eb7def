#pragma once

#include <wx/string.h>

class Games;
class GameConfig;

// The steps after the last file is in place: shortcuts and registration where the installer
// section asks for them, then the game's programs, or the folder when there are none.
class DownloadWindowInstall
{
  public:
    DownloadWindowInstall(Games* profile, const GameConfig* config) : profile_(profile), config_(config) {}

    // installFolder: the one the player chose; downloadDir: where the files are.
    void Complete(const wxString& installFolder, const wxString& downloadDir) const;

  private:
    Games* profile_;
    const GameConfig* config_;
};
