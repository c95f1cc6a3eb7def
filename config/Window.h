#pragma once

#include "config/ConfigEntries.h"

#include <vector>

// The window description of the configuration.
class Window
{
public:
    std::vector<WindowCtrl> ctrls;
    wxString id;
    wxString title;
    wxFont font;      // invalid = the toolkit's normal font
    wxColour colour{0, 0, 0};

    // First control whose id matches without regard to case, or nullptr.
    const WindowCtrl* FindCtrl(const wxString& id) const;
    // The control's text, empty when there is no such control.
    wxString CtrlText(const wxString& id) const;
};
