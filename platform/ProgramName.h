#pragma once

#include <wx/string.h>

// The name the desktop groups this program's windows under: set to the application id
// before the toolkit starts.
class ProgramName
{
  public:
    static void Set(const wxString& name);
    // Empty when none was set.
    static wxString Get();
};
