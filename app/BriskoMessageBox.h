#pragma once

#include <wx/string.h>

// Every message box of the program goes through here: a modal toolkit message box, so tests
// can answer it with a wxModalDialogHook (in-process) or at the toolkit's dialog (a started
// program). Returns the toolkit's answer (wxOK, wxYES, wxNO, wxCANCEL).
int BriskoMessageBox(const wxString& text, const wxString& caption, long style);
