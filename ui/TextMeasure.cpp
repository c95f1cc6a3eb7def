#include "ui/TextMeasure.h"

#include <wx/dc.h>
#include <wx/tokenzr.h>

wxSize MeasureText(wxDC& dc, const wxString& text)
{
    const int lines = 1 + static_cast<int>(text.Freq('\n'));

    wxString longest;
    wxStringTokenizer pieces(text, "\n", wxTOKEN_STRTOK);
    while (pieces.HasMoreTokens()) {
        const wxString piece = pieces.GetNextToken();
        if (piece.length() > longest.length())
            longest = piece;
    }

    // The toolkit lays out line feeds itself, so one line's height comes from the text without them.
    wxString oneLine = text;
    oneLine.Replace("\n", "");
    const int lineHeight = oneLine.empty() ? dc.GetCharHeight() : dc.GetTextExtent(oneLine).GetHeight();
    const int width = longest.empty() ? 0 : dc.GetTextExtent(longest).GetWidth();
    return wxSize(width, lineHeight * lines);
}
