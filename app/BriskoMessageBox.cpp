/*
 * Passes straight to the toolkit's modal message box, returning its answer unchanged.
 */
#include "app/BriskoMessageBox.h"

#include <wx/msgdlg.h>

int BriskoMessageBox(const wxString& text, const wxString& caption, long style)
{
    return wxMessageBox(text, caption, style);
}
