/*
 * Draws a passive label panel: a background fill, then a picture at the origin, then the text.
 * Paint events and text changes both go through Draw. With FitText, Draw grows the panel to the
 * text and places it by the alignment. Left-button drags on the label move its parent through
 * MouseMover.
 */
#include "ui/ImageLabel.h"

#include "ui/TextMeasure.h"

#include <wx/dcclient.h>

ImageLabel::ImageLabel(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                       const wxString& text, const wxFont& font, const wxColour& textColour, int alignment,
                       const wxImage& picture, const wxColour& background, int flags)
    : position_(position), size_(size), text_(text), font_(font), textColour_(textColour),
      alignment_(alignment), picture_(picture), background_(background), flags_(flags)
{
    // A panel with a zero dimension would never be painted, so a label with text starts at least
    // 1×1 and can then grow to its text.
    if (!text_.empty()) {
        if (size_.x == 0)
            size_.x = 1;
        if (size_.y == 0)
            size_.y = 1;
    }
    wxPanel::Create(parent, id, position_, size_, wxTRANSPARENT_WINDOW, "panel");
    // Without a colour, erasing is suppressed so the parent's drawing shows through the
    // transparent panel.
    if (background_.IsOk())
        SetBackgroundColour(background_);
    else
        Bind(wxEVT_ERASE_BACKGROUND, &ImageLabel::OnEraseBackground, this);
    Bind(wxEVT_PAINT, &ImageLabel::OnPaint, this);
    Attach(this, parent);
}

ImageLabel::~ImageLabel() = default;

void ImageLabel::SetText(const wxString& text)
{
    // Skipping an unchanged text avoids a redraw flicker on every progress update that repeats the
    // same label.
    if (text == text_)
        return;
    text_ = text;
    // A client DC on a window that is not on screen yet paints the root window on GTK.
    if (!IsShownOnScreen())
        return;
    wxClientDC dc(this);
    Draw(dc);
}

void ImageLabel::Draw(wxDC& dc)
{
    if (background_.IsOk()) {
        dc.SetBackground(wxBrush(background_, wxBRUSHSTYLE_SOLID));
        dc.Clear();
    }
    if (picture_.IsOk())
        dc.DrawBitmap(wxBitmap(picture_), 0, 0, false);
    if (text_.empty())
        return;
    if (font_.IsOk())
        dc.SetFont(font_);
    if (textColour_.IsOk())
        dc.SetTextForeground(textColour_);

    // Without FitText the text sits at the top-left and the alignment is ignored.
    int x = 0;
    int y = 0;
    if (flags_ & FitText) {
        const wxSize text = MeasureText(dc, text_);
        int width = GetSize().x;
        int height = GetSize().y;
        // Growing keeps the position, so the label extends right and down and never shrinks.
        if (text.x > width) {
            width = text.x;
            SetSize(width, height);
        }
        if (text.y > height) {
            height = text.y;
            SetSize(width, height);
        }
        // Only right alignment moves the text. Width 120 and text 80 give x = 40; any other
        // alignment keeps x at 0.
        if (alignment_ & wxALIGN_RIGHT)
            x = width - text.x;
        // Each half is truncated on its own: height 20 and text 13 give y = 10 - 6 = 4.
        y = height / 2 - text.y / 2;
    }
    dc.DrawText(text_, x, y);
}

void ImageLabel::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Draw(dc);
}

void ImageLabel::OnEraseBackground(wxEraseEvent&) {}
