#pragma once

#include <wx/string.h>

class DesktopShortcut;

// Where the player's own menu entries are kept, and how one is written or removed there: the
// folder is made on the way, and a failure is logged as the other shortcuts log theirs.
class MenuEntryFile
{
  public:
    // <the user's menu folder>/<fileName>; empty without a menu folder or a file name.
    static wxString PathOf(const wxString& fileName);
    // A data folder the system's packages installed into: the same place under it.
    static wxString PathUnder(const wxString& dataFolder, const wxString& fileName);
    static bool Save(const DesktopShortcut& entry, const wxString& path);
    static void Remove(const wxString& path);
};
