#pragma once

#include <wx/string.h>

#include <vector>

// The downloader's own application entry for the desktop, <id>.desktop in the user's menu folder
// (<data>/applications; on Windows a shell link in the Start menu). Docks tie the window to it
// through its StartupWMClass (the window class, which is the id) and show the taskbar progress on
// it, which names the same file.
class ApplicationEntry
{
  public:
    explicit ApplicationEntry(const wxString& id);

    // Writes the entry: `name` (the id when empty) as its name, this program with `arguments` as
    // its command, with the packaged entry's icon (the id), menu category and kind of comment.
    // Replaces an entry of the same id. True when written; failures are logged.
    // Where the package installed an entry of the same id, none is written (and one written
    // before is removed): the user's entry would hide the packaged one, its icon and its menu.
    bool Write(const wxString& name, const std::vector<wxString>& arguments) const;
    // Removes the entry when it exists.
    void Remove() const;

    // A packaged entry of the same id in the system's data folders.
    bool IsPackaged() const;
    // Where the entry is written; empty when the user has no data folder.
    wxString Path() const;
    const wxString& GetId() const { return id_; }

  private:
    wxString id_;
};
