#include "ui/ImageButton.h"

#include "ui/TextMeasure.h"

#include <wx/dcclient.h>

namespace {
// A label wider than the button makes it this much narrower than the label.
const int kOverflowTrim = 5;
} // namespace

ImageButton::ImageButton(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size,
                         const wxString& label, const wxFont& font, const wxColour& textColour,
                         const wxImage& normal, const wxImage& disabled, const wxImage& hover,
                         const wxImage& pressed, wxEvtHandler* eventSink, int alignment,
                         const wxColour& background, const wxPoint& textOffset)
    : position_(position), size_(size), normal_(normal), disabledPicture_(disabled), hover_(hover),
      pressed_(pressed), label_(label), font_(font), textColour_(textColour), eventSink_(eventSink),
      alignment_(alignment), background_(background), textOffset_(textOffset)
{
    // A zero-sized panel would never get the paint that grows it to its label.
    if (!label_.empty()) {
        if (size_.x == 0)
            size_.x = 1;
        if (size_.y == 0)
            size_.y = 1;
    }
    wxPanel::Create(parent, id, position_, size_, wxTRANSPARENT_WINDOW, "panel");
    SetCursor(wxCursor(wxCURSOR_HAND));

    Bind(wxEVT_PAINT, &ImageButton::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ImageButton::OnEraseBackground, this);
    Bind(wxEVT_ENTER_WINDOW, &ImageButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &ImageButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ImageButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &ImageButton::OnLeftUp, this);
}

ImageButton::~ImageButton() = default;

void ImageButton::SetDisabled(bool disabled)
{
    disabled_ = disabled;
    Redraw();
}

void ImageButton::Redraw()
{
    // A client DC on a window that is not on screen yet paints the root window on GTK.
    if (!IsShownOnScreen())
        return;
    wxClientDC dc(this);
    Draw(dc);
}

const wxImage& ImageButton::CurrentPicture() const
{
    const wxImage* picture = &normal_;
    if (disabled_)
        picture = &disabledPicture_;
    else if (state_ == Hover)
        picture = &hover_;
    else if (state_ == Pressed)
        picture = &pressed_;
    return picture->IsOk() ? *picture : normal_;
}

void ImageButton::Draw(wxDC& dc)
{
    const wxImage& picture = CurrentPicture();
    if (picture.IsOk()) {
        dc.DrawBitmap(wxBitmap(picture), 0, 0, true);
    } else if (background_.IsOk()) {
        const wxPen previousPen = dc.GetPen();
        dc.SetBrush(wxBrush(background_, wxBRUSHSTYLE_SOLID));
        dc.SetPen(wxPen(background_, 1, wxPENSTYLE_SOLID));
        dc.DrawRectangle(wxPoint(0, 0), GetSize());
        dc.SetPen(previousPen);
    }
    if (label_.empty())
        return;

    if (font_.IsOk())
        dc.SetFont(font_);
    if (textColour_.IsOk())
        dc.SetTextForeground(textColour_);

    const wxSize text = MeasureText(dc, label_);
    int width = GetSize().x;
    int height = GetSize().y;
    if (text.x > width) {
        width = text.x - kOverflowTrim;
        SetSize(width, height);
    }
    if (text.y > height) {
        height = text.y;
        SetSize(width, height);
    }
    width += textOffset_.x;
    height += textOffset_.y;
    // Both alignments centre horizontally; each operand is halved on its own, as the artwork expects.
    const int x = width / 2 - text.x / 2;
    const int y = height / 2 - text.y / 2;
    dc.DrawText(label_, x, y);
}

void ImageButton::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Draw(dc);
}

void ImageButton::OnEraseBackground(wxEraseEvent&) {}

void ImageButton::OnEnter(wxMouseEvent&)
{
    state_ = Hover;
    Redraw();
}

void ImageButton::OnLeave(wxMouseEvent&)
{
    state_ = Normal;
    Redraw();
}

void ImageButton::OnLeftDown(wxMouseEvent&)
{
    state_ = Pressed;
    Redraw();
}

void ImageButton::OnLeftUp(wxMouseEvent& event)
{
    state_ = (state_ == Hover || state_ == Pressed) ? Hover : Normal;
    Redraw();
    // A drag of the frame or a label ends over a button without clicking it. The toolkit sends the
    // release to the pressed window wherever it happens, so a release elsewhere is no click either.
    if (disabled_ || GetCapture() != nullptr || !eventSink_ || !GetClientRect().Contains(event.GetPosition()))
        return;
    wxQueueEvent(eventSink_, new wxCommandEvent(wxEVT_BUTTON, GetId()));
}
