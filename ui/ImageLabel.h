#pragma once

#include "ui/MouseMover.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/panel.h>

class wxDC;

// A passive owner-drawn panel: optional fill, picture and text; dragging it moves its parent.
class ImageLabel : public wxPanel, public MouseMover
{
  public:
    enum Flags {
        // Grow to the text and place it by the alignment, centred vertically.
        FitText = 1,
    };

    ImageLabel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
               const wxString& text, const wxFont& font, const wxColour& textColour, int alignment,
               const wxImage& picture, const wxColour& background, int flags);
    ~ImageLabel() override;

    // Draws at once, unless the text is unchanged.
    void SetText(const wxString& text);
    const wxString& GetText() const { return text_; }

    const wxFont& GetLabelFont() const { return font_; }
    const wxColour& GetTextColour() const { return textColour_; }
    int GetAlignment() const { return alignment_; }
    int GetFlags() const { return flags_; }

  private:
    void Draw(wxDC& dc);
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);

    wxPoint position_;
    wxSize size_;
    wxString text_;
    wxFont font_;
    wxColour textColour_;
    int alignment_;
    wxImage picture_;
    wxColour background_;
    int flags_;
};
