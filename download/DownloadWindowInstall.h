#pragma once

#include "download/InstallManifest.h"

#include <wx/string.h>

class Games;
class GameConfig;

// The steps after the last file is in place: shortcuts, the menu entry and registration where
// the installer section asks for them, the install's manifest, then the game's programs, or
// the folder when there are none.
class DownloadWindowInstall
{
  public:
    DownloadWindowInstall(Games* profile, const GameConfig* config) : profile_(profile), config_(config) {}

    // installFolder: the one the player chose; downloadDir: where the files are; manifest: what
    // the download and extraction wrote, completed here and saved at manifestPath.
    void Complete(const wxString& installFolder, const wxString& downloadDir, InstallManifest manifest,
                  const wxString& manifestPath) const;

  private:
    // What the desktop steps wrote, so that an uninstall finds it.
    void RecordDesktop(const wxString& installFolder, InstallManifest& manifest) const;

    Games* profile_;
    const GameConfig* config_;
};
