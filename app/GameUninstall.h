#pragma once

#include <wx/string.h>

#include <functional>
#include <vector>

// Uninstalling a game the way its install recorded it: the files of the manifest and the
// folders they leave empty, the desktop shortcuts, the menu entry, the registration and the
// work folder. Files the player added stay, and are named.
class GameUninstall
{
  public:
    enum class Outcome {
        Removed,  // the game is gone; Left() names what stayed
        Declined, // the player answered No: nothing changed
        Refused,  // the recorded folder may not be removed from: nothing changed
        NoRecord, // no readable manifest: nothing changed
    };

    // workFolder ends with a separator; applicationId is the downloader's ("brisko-quorlan").
    GameUninstall(const wxString& workFolder, const wxString& applicationId);

    // ask gets the game's name and folder and answers true for Yes.
    Outcome Run(const std::function<bool(const wxString& name, const wxString& folder)>& ask);

    // Known once Run has read the manifest.
    const wxString& Name() const { return name_; }
    const wxString& Folder() const { return folder_; }
    const std::vector<wxString>& Left() const { return left_; }

  private:
    void RemoveDesktopEntries(const std::vector<wxString>& shortcuts, const wxString& menuEntry) const;

    wxString workFolder_;
    wxString applicationId_;
    wxString name_;
    wxString folder_;
    std::vector<wxString> left_;
};
