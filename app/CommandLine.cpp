/*
 * Scans the arguments in order, and the first recognised option decides the mode, so with both
 * given, whichever comes first wins.
 */
#include "app/CommandLine.h"

#include "app/GameMenuEntry.h"

CommandLine::Mode CommandLine::ModeOf(const std::vector<wxString>& arguments)
{
    for (const wxString& argument : arguments) {
        if (argument == GameMenuEntry::kUninstallOption)
            return Mode::Uninstall;
        if (argument == GameMenuEntry::kRepairOption)
            return Mode::Repair;
    }
    return Mode::Install;
}
