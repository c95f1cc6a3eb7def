#pragma once

#include "ui/MouseMover.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/panel.h>

class wxDC;

// The progress bar: a bordered rectangle filled from the left by percent, with one line of text.
class ColorGage : public wxPanel, public MouseMover
{
  public:
    ColorGage(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
              const wxString& text, const wxFont& font, const wxColour& textColour,
              const wxColour& background, const wxColour& fill, const wxColour& border);
    ~ColorGage() override;

    // Draws at once, unless the percentage is unchanged.
    void SetValue(int percent);
    // Always draws.
    void SetValueAndText(int percent, const wxString& text);

    double GetValue() const { return value_; }
    const wxString& GetText() const { return text_; }
    const wxFont& GetGageFont() const { return font_; }
    const wxColour& GetTextColour() const { return textColour_; }

  protected:
    virtual void OnPaint(wxPaintEvent& event);

  private:
    void Draw(wxDC& dc);
    void Redraw();
    void OnEraseBackground(wxEraseEvent& event);

    double value_ = 0;
    wxColour background_;
    wxColour fill_;
    wxColour border_;
    wxString text_;
    wxFont font_;
    wxColour textColour_;
};
