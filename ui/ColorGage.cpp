/*
 * Paints a progress gauge panel entirely by itself: a background rectangle, then a fill from the
 * left proportional to a percentage, then optional text at a fixed offset. The paint handler and
 * both setters all draw through Draw. The setters paint at once with a client DC, but only while
 * the panel is shown on screen; otherwise the next paint event brings it up to date. The erase
 * handler is empty, so the area is covered only by what Draw paints.
 */
#include "ui/ColorGage.h"

#include <wx/dcclient.h>

namespace {
const wxPoint kTextPosition(10, 3);
const double kFullPercent = 100.0;
} // namespace

ColorGage::ColorGage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                     const wxString& text, const wxFont& font, const wxColour& textColour,
                     const wxColour& background, const wxColour& fill, const wxColour& border)
    : background_(background), fill_(fill), border_(border), text_(text), font_(font), textColour_(textColour)
{
    wxPanel::Create(parent, id, position, size, wxTRANSPARENT_WINDOW, "panel");
    Bind(wxEVT_PAINT, &ColorGage::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ColorGage::OnEraseBackground, this);
    Attach(this, parent);
}

ColorGage::~ColorGage() = default;

void ColorGage::SetValue(int percent)
{
    // value_ holds the last percent as a double; the early return skips the redraw only for an
    // identical percent.
    if (percent == value_)
        return;
    value_ = percent;
    Redraw();
}

void ColorGage::SetValueAndText(int percent, const wxString& text)
{
    value_ = percent;
    text_ = text;
    Redraw();
}

void ColorGage::Redraw()
{
    // A client DC on a window that is not on screen yet paints the root window on GTK.
    if (!IsShownOnScreen())
        return;
    wxClientDC dc(this);
    Draw(dc);
}

void ColorGage::Draw(wxDC& dc)
{
    const wxPen borderPen(border_, 1, wxPENSTYLE_SOLID);
    if (border_.IsOk())
        dc.SetPen(borderPen);
    dc.SetBrush(wxBrush(background_, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(wxPoint(0, 0), GetClientSize());

    if (value_ > 0) {
        // Over 100 % the rectangle runs past the edge and the panel clips it.
        const int fillWidth = static_cast<int>(GetSize().x * (value_ / kFullPercent));
        if (border_.IsOk())
            dc.SetPen(borderPen);
        dc.SetBrush(wxBrush(fill_, wxBRUSHSTYLE_SOLID));
        dc.DrawRectangle(0, 0, fillWidth, GetSize().y);
    }

    if (text_.empty())
        return;
    if (font_.IsOk())
        dc.SetFont(font_);
    if (textColour_.IsOk())
        dc.SetTextForeground(textColour_);
    dc.DrawText(text_, kTextPosition);
}

void ColorGage::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Draw(dc);
}

void ColorGage::OnEraseBackground(wxEraseEvent&) {}
