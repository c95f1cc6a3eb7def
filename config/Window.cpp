/*
 * Finds window controls by a case-insensitive linear scan of ctrls, returning the first match;
 * CtrlText gives empty text on a miss.
 */
#include "config/Window.h"

const WindowCtrl* Window::FindCtrl(const wxString& id) const
{
    for (const WindowCtrl& ctrl : ctrls)
        if (ctrl.id.IsSameAs(id, false))
            return &ctrl;
    return nullptr;
}

wxString Window::CtrlText(const wxString& id) const
{
    const WindowCtrl* ctrl = FindCtrl(id);
    return ctrl ? ctrl->text : wxString();
}
