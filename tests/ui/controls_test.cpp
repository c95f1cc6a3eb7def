// The frame and the owner-drawn controls as the screen shows them, and dragging the frame.
#include "tests/ui/UiTestSupport.h"
#include "ui/ColorGage.h"
#include "ui/ImageButton.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"
#include "ui/TextMeasure.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

namespace {

// Constructed once at namespace scope, so it exists before any test in this file runs and lasts
// until static destruction.
const uitest::PrivateHome privateHome;

// The frame's whole picture is this colour, so any pixel of it marks where the frame itself, and
// not a child, shows on screen.
const wxColour kFrameColour(0x20, 0x30, 0x40);
const wxSize kFrameSize(520, 320);
const wxPoint kFramePosition(60, 60);
const wxColour kGaugeBackground("#424242");
const wxColour kGaugeFill("#F62E2E");
const wxColour kGaugeBorder("#252525");
const wxColour kWhite(255, 255, 255);
// Painted straight onto a control's screen area; seeing it afterwards proves that a later call
// drew nothing.
const wxColour kOverpaint(0, 0, 255);
// Upper bound for every wait on the event loop in these tests.
const int kTimeoutMs = 5000;

// Builds a picture of the given size in one colour, used as frame and button images so any pixel
// of it can be checked.
wxImage Solid(const wxSize& size, const wxColour& colour)
{
    wxImage image(size);
    image.SetRGB(wxRect(size), colour.Red(), colour.Green(), colour.Blue());
    return image;
}

// A fixed face keeps text measured here and text drawn by the controls alike; ten points unless
// asked otherwise.
wxFont TestFont(int points = 10)
{
    return wxFont(wxFontInfo(points).FaceName("DejaVu Sans"));
}

// Measures through a throwaway memory DC; the 8×8 bitmap only gives the DC something to select and
// does not limit the result.
wxSize Measure(const wxString& text, const wxFont& font)
{
    wxBitmap bitmap(8, 8);
    wxMemoryDC dc(bitmap);
    dc.SetFont(font);
    return MeasureText(dc, text);
}

// Rightmost inked column of a text drawn at x = 0 in white on black.
int InkRightAtZero(const wxString& text, const wxFont& font)
{
    // Padding by 8 in each direction leaves room for glyph overhang past the measured box, so no
    // ink is lost at the edge.
    const wxSize size = Measure(text, font) + wxSize(8, 8);
    wxBitmap bitmap(size, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(kWhite);
        dc.DrawText(text, 0, 0);
    }
    const wxImage image = bitmap.ConvertToImage();
    // Ink is any pixel differing from black, so the result is the last column holding glyph
    // pixels, which can differ from the measured width.
    return uitest::InkBounds(image, wxRect(size), *wxBLACK).GetRight();
}

// Draws through a client DC, outside any paint event, so the control is not told its content
// changed.
void Overpaint(wxWindow* window)
{
    wxClientDC dc(window);
    dc.SetBrush(wxBrush(kOverpaint));
    dc.SetPen(wxPen(kOverpaint));
    dc.DrawRectangle(wxPoint(0, 0), window->GetSize());
}

// Update flushes pending repaints first, so the capture shows what the last call asked to be
// drawn.
wxImage Capture(wxWindow* window)
{
    window->Update();
    return uitest::CaptureWindow(window);
}

// A grown panel gets its new size from the toolkit's next layout pass, and its paint then;
// waits (bounded) until the screen shows what `shows` looks for.
bool WaitForScreen(wxWindow* window, const std::function<bool(const wxImage&)>& shows)
{
    // Captures again on each pump until the predicate holds or the timeout passes; the result is
    // false on timeout.
    return testsupport::PumpUntil([&] { return shows(Capture(window)); }, kTimeoutMs);
}

// Serves as the buttons' event sink: each wxEVT_BUTTON appends its id, so the vector keeps the
// order clicks arrived in.
class ClickRecorder : public wxEvtHandler
{
  public:
    ClickRecorder()
    {
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { ids.push_back(event.GetId()); });
    }
    std::vector<int> ids;
};

class ControlsTest : public ::testing::Test
{
  protected:
    // Every test gets a new frame whose picture is a plain kFrameSize image, moved to a known
    // place so drag cases can compute screen points.
    void SetUp() override
    {
        if (!testsupport::HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        // Image handlers are added only while no PNG handler is registered, so repeated setups do
        // not add them twice.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        frame_ =
            new RegularWindow(nullptr, wxID_ANY, "controls", Solid(kFrameSize, kFrameColour), wxNullIcon);
        frame_->Move(kFramePosition);
    }
    void TearDown() override
    {
        // Skipped when the frame was never made; otherwise the test fails if the frame does not go
        // away in time.
        if (frame_) {
            EXPECT_TRUE(uitest::DestroyAndWait(frame_));
        }
    }
    // Shows the frame once its children exist; true when the frame's own picture is on screen.
    bool Show()
    {
        // Two pixels in from the bottom-right corner lies away from every child these tests place,
        // so it shows the frame's own picture once painted.
        return uitest::ShowAndSettle(frame_, [](const wxImage& shot) {
            return uitest::SameColour(uitest::PixelAt(shot, shot.GetWidth() - 2, shot.GetHeight() - 2),
                                      kFrameColour);
        });
    }
    // Reads one pixel of a fresh capture, in the window's own coordinates.
    wxColour ScreenPixel(wxWindow* window, int x, int y) { return uitest::PixelAt(Capture(window), x, y); }

    RegularWindow* frame_ = nullptr;
};

// Checks that the frame takes its size from its picture, has no decorations and keeps its icons.
TEST_F(ControlsTest, FrameIsBorderlessAsLargeAsItsPictureAndCarriesTheBuiltInIcon)
{
    // Two children: a frame stretches a lone child over its client area.
    new ImageLabel(frame_, wxID_ANY, wxPoint(10, 10), wxSize(20, 20), "", wxNullFont, wxNullColour, 0,
                   wxNullImage, *wxRED, ImageLabel::FitText);
    new ImageLabel(frame_, wxID_ANY, wxPoint(40, 10), wxSize(20, 20), "", wxNullFont, wxNullColour, 0,
                   wxNullImage, *wxGREEN, ImageLabel::FitText);
    ASSERT_TRUE(Show());
    EXPECT_EQ(frame_->GetSize(), kFrameSize);
    EXPECT_EQ(frame_->GetClientSize(), kFrameSize);
    const long style = frame_->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxBORDER_NONE);
    EXPECT_FALSE(style & (wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX));
    EXPECT_EQ(frame_->GetName(), "frame");
    // Three icons make up the built-in set the frame carries when given wxNullIcon.
    EXPECT_EQ(frame_->GetIcons().GetIconCount(), 3u);
    const wxImage shot = Capture(frame_);
    // This point is clear of both small labels, so it must show the frame picture.
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, 300, 200), kFrameColour));
}

struct GaugeCase
{
    int percent;
    // Counts only columns matching the fill colour, so the outline columns are excluded.
    int redPixels; // in a middle row, inside the 444 px gauge
    int firstGrey; // first column of the unfilled part, -1 when none
};

TEST_F(ControlsTest, GaugeFillsFromTheLeftByPercentAndClipsAtItsEdge)
{
    const wxPoint at(20, 40);
    auto* gauge = new ColorGage(frame_, wxID_ANY, at, wxSize(444, 20), "", TestFont(), kWhite,
                                kGaugeBackground, kGaugeFill, kGaugeBorder);
    // A second child keeps the frame from stretching the gauge over its client area.
    auto* other = new ImageLabel(frame_, wxID_ANY, wxPoint(20, 100), wxSize(20, 20), "", wxNullFont,
                                 wxNullColour, 0, wxNullImage, *wxRED, ImageLabel::FitText);
    (void)other;
    ASSERT_TRUE(Show());

    // The fill's outline is the border colour, so a fill w pixels wide shows w - 2 red pixels.
    const GaugeCase cases[] = {
        {0, 0, 1}, {50, 220, 222}, {33, 144, 146}, {100, 442, -1}, {150, 443, -1}, {-20, 0, 1},
    };
    // Row 10 is the middle of the 20 px gauge, clear of its top and bottom outline.
    const int row = 10;
    // The expected counts follow a fill 444 × percent / 100 pixels wide, rounded down: 33 % gives
    // 146 px, the outline leaves 144 red, and grey starts at column 146; 150 % runs past the edge,
    // so its right outline is clipped and 443 red columns remain.
    for (const GaugeCase& c : cases) {
        SCOPED_TRACE(c.percent);
        gauge->SetValue(c.percent);
        const wxImage shot = Capture(gauge);
        int red = 0;
        // A tolerance of 2 absorbs colour rounding on the screen.
        for (int x = 0; x < 444; ++x)
            red += uitest::SameColour(uitest::PixelAt(shot, x, row), kGaugeFill, 2) ? 1 : 0;
        EXPECT_EQ(red, c.redPixels);
        // Column 0 is outline in every case, including 0 % and a negative percent.
        EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, 0, row), kGaugeBorder, 2));
        if (c.firstGrey >= 0) {
            EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, c.firstGrey, row), kGaugeBackground, 2));
            EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, 443, row), kGaugeBorder, 2));
        }
        // Nothing is drawn past the gauge's right edge.
        const wxImage around = Capture(frame_);
        // Column at.x + 444 is the first one past the gauge, so any paint there would be overflow
        // from a clipped fill.
        EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(around, at.x + 444, at.y + row), kFrameColour));
        EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(around, at.x + 460, at.y + row), kFrameColour));
    }
}

TEST_F(ControlsTest, GaugeTextStartsAtItsFixedPlaceAndRedrawsOnlyWhenAsked)
{
    auto* gauge = new ColorGage(frame_, wxID_ANY, wxPoint(20, 40), wxSize(300, 20), "12.0 MB / 1.5 GB",
                                TestFont(9), kWhite, kGaugeBackground, kGaugeFill, kGaugeBorder);
    new ImageLabel(frame_, wxID_ANY, wxPoint(20, 100), wxSize(20, 20), "", wxNullFont, wxNullColour, 0,
                   wxNullImage, *wxRED, ImageLabel::FitText);
    ASSERT_TRUE(Show());

    // The interior skips the 1 px outline, so only text ink counts against the background.
    const wxRect interior(1, 1, 298, 18);
    const wxRect ink = uitest::InkBounds(Capture(gauge), interior, kGaugeBackground);
    ASSERT_FALSE(ink.IsEmpty()) << "the text is drawn";
    // The text begins 10 to 12 columns in, at a fixed spot and not centred across the 300 px
    // gauge.
    EXPECT_GE(ink.x, 10);
    EXPECT_LE(ink.x, 12);
    EXPECT_GE(ink.y, 3);

    // The first SetValue changes the value and draws; the overpaint then covers that drawing.
    gauge->SetValue(40);
    Overpaint(gauge);
    // Repeating the same value must leave the overpaint on screen.
    gauge->SetValue(40);
    EXPECT_TRUE(uitest::SameColour(ScreenPixel(gauge, 5, 10), kOverpaint))
        << "an unchanged value draws nothing";
    // Both value and text are unchanged here, yet the call draws; column 5 lies inside a 40 % fill
    // of 120 px.
    gauge->SetValueAndText(40, "12.0 MB / 1.5 GB");
    EXPECT_TRUE(uitest::SameColour(ScreenPixel(gauge, 5, 10), kGaugeFill, 2)) << "value and text always draw";
    EXPECT_EQ(gauge->GetText(), "12.0 MB / 1.5 GB");
}

TEST_F(ControlsTest, ButtonShowsThePictureOfItsStateAndReportsClicksWhenEnabled)
{
    const wxSize size(40, 30);
    const wxColour normal(200, 0, 0), hover(0, 200, 0), pressed(0, 0, 200);
    ClickRecorder sink;
    // Image arguments after the normal one: the second is left null, then hover and pressed
    // pictures follow, each a solid colour.
    auto* button = new ImageButton(frame_, wxID_ANY, wxPoint(100, 100), size, "", wxNullFont, wxNullColour,
                                   Solid(size, normal), wxNullImage, Solid(size, hover), Solid(size, pressed),
                                   &sink, wxALIGN_CENTRE, wxNullColour, wxPoint(0, 0));
    // Only a normal picture: every state falls back to it.
    auto* plain = new ImageButton(frame_, wxID_ANY, wxPoint(200, 100), size, "", wxNullFont, wxNullColour,
                                  Solid(size, normal), wxNullImage, wxNullImage, wxNullImage, &sink,
                                  wxALIGN_CENTRE, wxNullColour, wxPoint(0, 0));
    ASSERT_TRUE(Show());
    // The button sets a cursor of its own.
    EXPECT_TRUE(button->GetCursor().IsOk());

    struct Step
    {
        const char* what;
        std::function<void(ImageButton*)> act;
        ImageButton::State state;
        wxColour shown;
        wxColour shownPlain;
    };
    // Returns an action that delivers a synthetic mouse event straight to the button's handlers,
    // without moving the real pointer.
    auto send = [](wxEventType type) {
        return [type](ImageButton* target) {
            wxMouseEvent event(type);
            event.SetEventObject(target);
            target->HandleWindowEvent(event);
        };
    };
    // The state column applies to the first button; the second only shows, for each step, which
    // picture is on screen.
    const Step steps[] = {
        {"enter", send(wxEVT_ENTER_WINDOW), ImageButton::Hover, hover, normal},
        {"press", send(wxEVT_LEFT_DOWN), ImageButton::Pressed, pressed, normal},
        {"release", send(wxEVT_LEFT_UP), ImageButton::Hover, hover, normal},
        {"leave", send(wxEVT_LEAVE_WINDOW), ImageButton::Normal, normal, normal},
        {"release without press", send(wxEVT_LEFT_UP), ImageButton::Normal, normal, normal},
        {"disable", [](ImageButton* b) { b->SetDisabled(true); }, ImageButton::Normal, normal, normal},
        // No disabled picture: the normal one stands in, whatever the state.
        {"enter disabled", send(wxEVT_ENTER_WINDOW), ImageButton::Hover, normal, normal},
        {"press disabled", send(wxEVT_LEFT_DOWN), ImageButton::Pressed, normal, normal},
        {"release disabled", send(wxEVT_LEFT_UP), ImageButton::Hover, normal, normal},
    };
    // Each step acts on both buttons, first button then plain, which fixes the order of their
    // clicks in the sink.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(button);
        step.act(plain);
        EXPECT_EQ(button->GetState(), step.state);
        // Point (20, 15) is the centre of the 40×30 button.
        EXPECT_TRUE(uitest::SameColour(ScreenPixel(button, 20, 15), step.shown, 2));
        EXPECT_TRUE(uitest::SameColour(ScreenPixel(plain, 20, 15), step.shownPlain, 2));
    }

    // A last click on a third button marks the end: everything queued before it has arrived.
    auto* last = new ImageButton(frame_, wxID_ANY, wxPoint(300, 100), size, "", wxNullFont, wxNullColour,
                                 Solid(size, normal), wxNullImage, wxNullImage, wxNullImage, &sink,
                                 wxALIGN_CENTRE, wxNullColour, wxPoint(0, 0));
    // A release without a press still reports a click, as the steps show, so this click on a new
    // button serves as an end marker.
    send(wxEVT_LEFT_UP)(last);
    // Waits until the marker's id is the last one recorded, so every earlier report has been
    // handled.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !sink.ids.empty() && sink.ids.back() == last->GetId(); },
                                       kTimeoutMs));
    // Releases with and without a press report clicks; releases while disabled do not.
    EXPECT_EQ(sink.ids, std::vector<int>({button->GetId(), plain->GetId(), button->GetId(), plain->GetId(),
                                          last->GetId()}));
}

TEST_F(ControlsTest, PressOnAButtonAndReleaseElsewhereIsNoClick)
{
    const wxSize size(60, 40);
    ClickRecorder sink;
    auto* button = new ImageButton(frame_, wxID_ANY, wxPoint(100, 100), size, "", wxNullFont, wxNullColour,
                                   Solid(size, wxColour(200, 0, 0)), wxNullImage, wxNullImage, wxNullImage,
                                   &sink, wxALIGN_CENTRE, wxNullColour, wxPoint(0, 0));
    new ImageLabel(frame_, wxID_ANY, wxPoint(300, 100), wxSize(20, 20), "", wxNullFont, wxNullColour, 0,
                   wxNullImage, *wxRED, ImageLabel::FitText);
    ASSERT_TRUE(Show());

    // Screen point at the centre of the 60×40 button; real input goes through the simulator,
    // unlike the synthetic events above.
    const wxPoint centre = button->GetScreenRect().GetPosition() + wxPoint(30, 20);
    // This point lies outside the button and clear of the label, inside the frame.
    const wxPoint outside = centre + wxPoint(150, 80);
    uitest::InputScript script;
    // Pressed here, released outside: nothing. Then a real click: one report, which marks the end.
    script.Drag(centre, outside, wxMOUSE_BTN_LEFT)
        .Then([&](wxUIActionSimulator& sim) { sim.MouseMove(centre); })
        .Then([](wxUIActionSimulator& sim) { sim.MouseClick(); })
        .Then([](wxUIActionSimulator& sim) { sim.MouseMove(1200, 1000); });
    // Done once a click was reported and the pointer, moved far away, has left the button so it is
    // back to Normal.
    EXPECT_TRUE(script.Run([&] { return !sink.ids.empty() && button->GetState() == ImageButton::Normal; }));
    EXPECT_EQ(sink.ids, std::vector<int>({button->GetId()}));
    // A press that starts on a button must not start a frame drag.
    EXPECT_EQ(frame_->GetPosition(), kFramePosition) << "a button press does not drag the frame";
}

TEST_F(ControlsTest, ButtonWithoutPicturesFillsWithItsColourOrLeavesTheParentVisible)
{
    const wxSize size(120, 30);
    const wxColour fill(0x60, 0x20, 0x20);
    // With no pictures and a valid colour, the whole button is painted with that colour under its
    // label.
    auto* filled =
        new ImageButton(frame_, wxID_ANY, wxPoint(20, 20), size, "Go", TestFont(), kWhite, wxNullImage,
                        wxNullImage, wxNullImage, wxNullImage, nullptr, 0, fill, wxPoint(0, 0));
    auto* bare =
        new ImageButton(frame_, wxID_ANY, wxPoint(20, 80), size, "Go", TestFont(), kWhite, wxNullImage,
                        wxNullImage, wxNullImage, wxNullImage, nullptr, 0, wxNullColour, wxPoint(0, 0));
    ASSERT_TRUE(Show());

    const wxImage filledShot = Capture(filled);
    // Pixels two in from opposite corners must both be the fill, so the colour covers the whole
    // button.
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(filledShot, 2, 2), fill));
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(filledShot, 117, 27), fill));
    EXPECT_FALSE(uitest::InkBounds(filledShot, wxRect(size), fill).IsEmpty()) << "the label is drawn";

    const wxImage bareShot = Capture(bare);
    // With no pictures and wxNullColour, nothing is painted under the label, so the frame's colour
    // shows.
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(bareShot, 2, 2), kFrameColour))
        << "the parent shows through";
    // Ink is anything not the frame colour, that is, the label alone.
    const wxRect ink = uitest::InkBounds(bareShot, wxRect(size), kFrameColour);
    ASSERT_FALSE(ink.IsEmpty());
    // Centred: about as much room on the left as on the right.
    EXPECT_LE(std::abs(ink.x - (size.x - 1 - ink.GetRight())), 3);
}

TEST_F(ControlsTest, ButtonLabelWiderThanTheButtonShrinksItToFiveBelowTheTextWidth)
{
    const wxString label = "A label much wider than its button";
    const wxFont font = TestFont();
    // A 30×4 button is far smaller than its label, so the button resizes itself to the text.
    auto* button =
        new ImageButton(frame_, wxID_ANY, wxPoint(20, 20), wxSize(30, 4), label, font, kWhite, wxNullImage,
                        wxNullImage, wxNullImage, wxNullImage, nullptr, 0, *wxBLACK, wxPoint(0, 0));
    auto* empty =
        new ImageButton(frame_, wxID_ANY, wxPoint(20, 80), wxSize(0, 0), "x", font, kWhite, wxNullImage,
                        wxNullImage, wxNullImage, wxNullImage, nullptr, 0, *wxBLACK, wxPoint(0, 0));
    ASSERT_TRUE(Show());
    const wxSize text = Measure(label, font);
    // The new size arrives after the event loop runs, so the test waits for the width to change
    // before checking it.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return button->GetSize().x != 30; }, kTimeoutMs));
    // The width ends 5 pixels below the measured text width, and the height equals the text
    // height.
    EXPECT_EQ(button->GetSize(), wxSize(text.x - 5, text.y));
    // Resizing keeps the top-left corner where it was.
    EXPECT_EQ(button->GetPosition(), wxPoint(20, 20));
    // A zero size with a label still gets a panel that grows to the label.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return empty->GetSize().y > 1; }, kTimeoutMs));
    EXPECT_EQ(empty->GetSize().y, Measure("x", font).y);
}

TEST_F(ControlsTest, ButtonTextOffsetShiftsTheLabelByHalfItsValue)
{
    const wxSize size(135, 47);
    const wxColour fill(0x10, 0x10, 0x10);
    auto* plain =
        new ImageButton(frame_, wxID_ANY, wxPoint(20, 20), size, "DOWNLOAD", TestFont(), kWhite, wxNullImage,
                        wxNullImage, wxNullImage, wxNullImage, nullptr, wxALIGN_CENTRE, fill, wxPoint(0, 0));
    auto* raised =
        new ImageButton(frame_, wxID_ANY, wxPoint(200, 20), size, "DOWNLOAD", TestFont(), kWhite, wxNullImage,
                        wxNullImage, wxNullImage, wxNullImage, nullptr, wxALIGN_CENTRE, fill, wxPoint(0, -5));
    ASSERT_TRUE(Show());
    // Ink is any pixel not the fill, so it bounds the label text alone.
    const wxRect a = uitest::InkBounds(Capture(plain), wxRect(size), fill);
    const wxRect b = uitest::InkBounds(Capture(raised), wxRect(size), fill);
    ASSERT_FALSE(a.IsEmpty());
    // 47 / 2 = 23 against (47 - 5) / 2 = 21.
    EXPECT_EQ(a.y - b.y, 2);
    // The offset has zero x, so only the vertical place moves.
    EXPECT_EQ(a.x, b.x);
}

TEST_F(ControlsTest, LabelGrowsRightAndDownAndNeverShrinks)
{
    const wxColour fill(0x30, 0x50, 0x30);
    const wxFont font = TestFont();
    // A 10×5 label starts smaller than any text set later.
    auto* label = new ImageLabel(frame_, wxID_ANY, wxPoint(50, 40), wxSize(10, 5), "", font, kWhite, 0,
                                 wxNullImage, fill, ImageLabel::FitText);
    new ImageLabel(frame_, wxID_ANY, wxPoint(50, 200), wxSize(10, 5), "", font, kWhite, 0, wxNullImage,
                   *wxRED, ImageLabel::FitText);
    ASSERT_TRUE(Show());

    const wxString longText = "bin/launcher-with-a-long-name.sh";
    // SetText resizes at once to the measured text, as the next check reads the size without
    // pumping events.
    label->SetText(longText);
    const wxSize text = Measure(longText, font);
    EXPECT_EQ(label->GetSize(), text);
    EXPECT_EQ(label->GetPosition(), wxPoint(50, 40));
    wxRect ink;
    // The label's new size only reaches the screen after layout, so the test waits for ink past
    // half the new width, far beyond the old 10 px.
    EXPECT_TRUE(WaitForScreen(label,
                              [&](const wxImage& shot) {
                                  ink = uitest::InkBounds(shot, wxRect(text), fill);
                                  return ink.GetRight() > text.x / 2;
                              }))
        << "the text is drawn beyond the old width; ink ends at " << ink.GetRight();
    // Left alignment puts the first ink within two columns of the left edge.
    EXPECT_LE(ink.x, 2) << "left-aligned";

    // A shorter text keeps the larger size; the old text must still be wiped from the area.
    label->SetText("x");
    EXPECT_EQ(label->GetSize(), text) << "never shrinks";
    EXPECT_TRUE(WaitForScreen(label, [&](const wxImage& shot) {
        return uitest::InkBounds(shot, wxRect(text), fill).GetRight() < text.x / 4;
    })) << "the longer text is cleared";

    // Line feeds: one line height per line, the width of the line with most characters.
    label->SetText("ab\nlonger line\ncd");
    const wxSize lines = Measure("longer line", font);
    EXPECT_EQ(label->GetSize(), wxSize(text.x, std::max(text.y, lines.y * 3)));
}

TEST_F(ControlsTest, RightAlignedLabelKeepsItsTextAgainstTheRightEdgeAsItGrows)
{
    const wxColour fill(0x30, 0x30, 0x50);
    const wxFont font = TestFont();
    auto* label = new ImageLabel(frame_, wxID_ANY, wxPoint(100, 40), wxSize(110, 15), "0KBps", font, kWhite,
                                 wxALIGN_RIGHT, wxNullImage, fill, ImageLabel::FitText);
    new ImageLabel(frame_, wxID_ANY, wxPoint(50, 200), wxSize(10, 5), "", font, kWhite, 0, wxNullImage,
                   *wxRED, ImageLabel::FitText);
    ASSERT_TRUE(Show());

    // The texts grow, grow well past 110 px, then shrink, so both a larger panel and a kept width
    // are exercised.
    for (const wxString text : {"2.0 KB/s", "1023.9 MB/s and a long tail of text", "1 B/s"}) {
        SCOPED_TRACE(text.ToStdString());
        label->SetText(text);
        const wxSize size = label->GetSize();
        // Right alignment draws the text starting at panel width minus measured width, so its ink
        // ends that far plus the ink end at zero; say a 150 px panel, 60 px text and ink ending at
        // 58 give 148.
        const int expectedRight = size.x - Measure(text, font).x + InkRightAtZero(text, font);
        wxRect ink;
        EXPECT_TRUE(WaitForScreen(label,
                                  [&](const wxImage& shot) {
                                      ink = uitest::InkBounds(shot, wxRect(size), fill);
                                      // One column of slack covers rounding in where the text
                                      // lands.
                                      return !ink.IsEmpty() && std::abs(ink.GetRight() - expectedRight) <= 1;
                                  }))
            << "ink ends at " << ink.GetRight() << ", expected " << expectedRight << " in a panel " << size.x
            << " wide";
    }
    // Growing to the right keeps the position fixed, and the long text has pushed the width past
    // the starting 110.
    EXPECT_EQ(label->GetPosition(), wxPoint(100, 40));
    EXPECT_GT(label->GetSize().x, 110);
}

TEST_F(ControlsTest, LabelSetTextWithTheSameTextDrawsNothing)
{
    const wxColour fill(0x50, 0x30, 0x30);
    auto* label = new ImageLabel(frame_, wxID_ANY, wxPoint(20, 20), wxSize(120, 20), "same", TestFont(),
                                 kWhite, 0, wxNullImage, fill, ImageLabel::FitText);
    new ImageLabel(frame_, wxID_ANY, wxPoint(50, 200), wxSize(10, 5), "", wxNullFont, wxNullColour, 0,
                   wxNullImage, *wxRED, ImageLabel::FitText);
    ASSERT_TRUE(Show());
    // Covers the label on screen so the next call's drawing, or lack of it, can be seen.
    Overpaint(label);
    label->SetText("same");
    // Column 110 lies past the text's ink inside the 120 px label, so a redraw would show the fill
    // there.
    EXPECT_TRUE(uitest::SameColour(ScreenPixel(label, 110, 10), kOverpaint));
    // Texts differing only in case count as different and draw at once.
    label->SetText("Same");
    EXPECT_TRUE(uitest::SameColour(ScreenPixel(label, 110, 10), fill)) << "a different text draws at once";
}

// Where a drag starts, with which button, and whether the frame follows.
struct DragCase
{
    const char* where;
    // Added to the frame's screen position each round, which works because the borderless frame's
    // client area starts at its origin.
    wxPoint start; // frame client coordinates
    int button;
    // Whether the frame must end up moved by the drag delta.
    bool moves;
};

// Checks that a left drag on the frame or its owner-drawn children moves the frame, while right
// drags and other children do not.
TEST_F(ControlsTest, LeftDragOnTheBodyLabelsAndGaugeMovesTheFrame)
{
    new ImageLabel(frame_, wxID_ANY, wxPoint(20, 20), wxSize(120, 20), "drag me", TestFont(), kWhite, 0,
                   wxNullImage, wxColour(0x40, 0x40, 0x40), ImageLabel::FitText);
    new ColorGage(frame_, wxID_ANY, wxPoint(20, 60), wxSize(200, 20), "50 %", TestFont(), kWhite,
                  kGaugeBackground, kGaugeFill, kGaugeBorder);
    // A standard control with no drag handling, checked to block frame moves.
    new wxTextCtrl(frame_, wxID_ANY, "no mover here", wxPoint(20, 110), wxSize(200, 30));
    ASSERT_TRUE(Show());

    const wxPoint delta(60, 40);
    const DragCase cases[] = {
        {"frame body", wxPoint(400, 250), wxMOUSE_BTN_LEFT, true},
        {"label", wxPoint(30, 30), wxMOUSE_BTN_LEFT, true},
        {"gauge", wxPoint(30, 70), wxMOUSE_BTN_LEFT, true},
        {"frame body, right button", wxPoint(400, 250), wxMOUSE_BTN_RIGHT, false},
        {"label, right button", wxPoint(30, 30), wxMOUSE_BTN_RIGHT, false},
        {"child without a mover", wxPoint(100, 125), wxMOUSE_BTN_LEFT, false},
    };
    uitest::InputScript script;
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.where);
        // Read anew each round because earlier moving cases have shifted the frame.
        const wxPoint before = frame_->GetPosition();
        script.Drag(before + c.start, before + c.start + delta, c.button);
        // A drag that must not move is followed by a small body drag that must, so the test
        // waits for an outcome instead of for time.
        const wxPoint probe(-10, 12);
        // From (60, 60), a moving case expects (120, 100) plus the probe, so (110, 112); a case
        // that must not move expects (50, 72).
        const wxPoint expected = before + (c.moves ? delta : wxPoint(0, 0)) + probe;
        const wxPoint bodyAfter = before + (c.moves ? delta : wxPoint(0, 0)) + wxPoint(400, 250);
        script.Drag(bodyAfter, bodyAfter + probe, wxMOUSE_BTN_LEFT);
        // Ends once the frame sits at the expected place and no window holds the mouse capture, so
        // the drag has fully ended.
        EXPECT_TRUE(script.Run([&] { return frame_->GetPosition() == expected && !wxWindow::GetCapture(); }))
            << "frame at " << frame_->GetPosition().x << "," << frame_->GetPosition().y << ", expected "
            << expected.x << "," << expected.y;
    }
    // Park the pointer away from later tests' windows.
    script.Then([](wxUIActionSimulator& sim) { sim.MouseMove(1200, 1000); });
    // An always-true predicate just plays the remaining step.
    script.Run([] { return true; });
}

} // namespace
