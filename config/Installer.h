#pragma once

#include "config/ConfigEntries.h"

#include <vector>

// The installer values of the configuration.
class Installer
{
public:
    std::vector<InstallerCtrl> ctrls;
    wxString id;
    wxString name;

    // First entry whose id matches without regard to case, or nullptr.
    const InstallerCtrl* FindCtrl(const wxString& id) const;
    // The entry's text, empty when there is no such entry.
    wxString CtrlText(const wxString& id) const;
    bool HasEntries() const { return !ctrls.empty(); }
};
