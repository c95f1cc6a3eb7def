/*
 * Owner-drawn button panel whose look follows a small state machine. The mouse handlers move
 * state_ to Hover on enter, Pressed on left-button down and back to Hover or Normal on release,
 * and each change repaints at once. The picture shown is picked from the disabled flag first and
 * then from the state. A release that ends inside the button, while it is enabled and with no
 * mouse capture held, queues a wxEVT_BUTTON carrying the window id to the event sink.
 */
#pragma once

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/panel.h>

class wxDC;

// An owner-drawn button: one picture per state, an optional centred label, clicks queued to a sink.
class ImageButton : public wxPanel
{
  public:
    // A disabled button shows its disabled picture whatever its state is.
    enum State { Normal, Hover, Pressed };

    ImageButton(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                const wxString& label, const wxFont& font, const wxColour& textColour, const wxImage& normal,
                const wxImage& disabled, const wxImage& hover, const wxImage& pressed,
                wxEvtHandler* eventSink, int alignment, const wxColour& background,
                const wxPoint& textOffset);
    ~ImageButton() override;

    void SetDisabled(bool disabled);
    // The new colour shows only at the next paint or Redraw; nothing is redrawn here.
    void SetTextColour(const wxColour& colour) { textColour_ = colour; }
    // Draws at once on a client DC.
    void Redraw();

    State GetState() const { return state_; }
    bool IsDisabled() const { return disabled_; }
    const wxString& GetButtonLabel() const { return label_; }
    const wxColour& GetTextColour() const { return textColour_; }
    const wxFont& GetButtonFont() const { return font_; }
    int GetAlignment() const { return alignment_; }
    const wxPoint& GetTextOffset() const { return textOffset_; }

  private:
    void Draw(wxDC& dc);
    const wxImage& CurrentPicture() const;
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

    State state_ = Normal;
    bool disabled_ = false;
    wxPoint position_;
    wxSize size_;
    wxImage normal_;
    // A state picture that is not ok falls back to normal_.
    wxImage disabledPicture_;
    wxImage hover_;
    wxImage pressed_;
    wxString label_;
    wxFont font_;
    wxColour textColour_;
    // When null, releases never produce a click event.
    wxEvtHandler* eventSink_;
    int alignment_;
    // Filled only when the chosen picture is not ok.
    wxColour background_;
    // Added to the size before it is halved, so the text moves by half the offset. Width 100,
    // offset 10, text 40 gives x = 35 instead of 30.
    wxPoint textOffset_;
};
