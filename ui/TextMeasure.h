#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxDC;

// Size of a possibly multi-line text on a device context with its font already selected:
// one line height per line, the width of the line with the most characters.
wxSize MeasureText(wxDC& dc, const wxString& text);
