#pragma once

#include <wx/string.h>

class wxTopLevelWindow;

// The name the desktop knows this program's windows by: the program name, which the application
// sets to its application id before the toolkit starts. Docks match it against the
// StartupWMClass of desktop entries.
class WindowClass
{
  public:
    // The program name; the executable's name when none is set.
    static wxString ProgramName();
    // Gives a top-level window the program name as both parts of its window class (WM_CLASS);
    // call before the window is first shown.
    static void Apply(wxTopLevelWindow* window);
};
