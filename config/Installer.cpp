/*
 * Looks up installer entries by id with a linear, case-insensitive scan that returns the first
 * match; CtrlText turns a miss into empty text.
 */
#include "config/Installer.h"

const InstallerCtrl* Installer::FindCtrl(const wxString& id) const
{
    for (const InstallerCtrl& ctrl : ctrls)
        if (ctrl.id.IsSameAs(id, false))
            return &ctrl;
    return nullptr;
}

wxString Installer::CtrlText(const wxString& id) const
{
    const InstallerCtrl* ctrl = FindCtrl(id);
    return ctrl ? ctrl->text : wxString();
}
