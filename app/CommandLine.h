#pragma once

#include <wx/string.h>

#include <vector>

// What the player asked the program for on its command line. Without one of the options it
// downloads and installs the game; any other argument is only passed on (to the continue
// shortcut).
class CommandLine
{
  public:
    enum class Mode { Install, Repair, Uninstall };

    // arguments: without the program's own name.
    static Mode ModeOf(const std::vector<wxString>& arguments);
};
