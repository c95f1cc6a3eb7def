// The download window as the builder lays it out from a configuration, driven by a recording
// stand-in for the controller.
#include "tests/ui/UiTestSupport.h"

#include "config/Installer.h"
#include "config/Window.h"
#include "download/Status.h"
#include "ui/ArtworkImage.h"
#include "ui/ColorGage.h"
#include "ui/DownloadWindowActions.h"
#include "ui/DownloadWindowHelper.h"
#include "ui/ImageButton.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"

#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/hyperlink.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>
#include <wx/webview.h>

#include <filesystem>
#include <limits>
#include <map>
#include <set>

namespace {

// The toolkit and the web engine write under HOME; a private home keeps those files inside the
// test.
const uitest::PrivateHome privateHome;

const int kTimeoutMs = 10000;
// Longer bound for web engine loads and paints, which take far longer than plain widget events.
const int kWebTimeoutMs = 30000;
const uint64_t kMiB = 1024 * 1024;
// A fixed frame position keeps screen captures and the simulated click on known pixels.
const wxPoint kFramePosition(40, 40);

// Stands in for the download controller: substitutes from a table and records every action.
class RecordingActions : public DownloadWindowActions
{
  public:
    std::map<wxString, wxString> texts;     // ${name} -> text
    std::map<wxString, wxString> overrides; // whole literal -> replacement
    std::vector<std::string> calls;
    // Event handler handed to the helper through GetEventSink; nothing in these tests reads from
    // it.
    wxEvtHandler sink;

    wxEvtHandler* GetEventSink() override { return &sink; }
    wxString Substitute(const wxString& text) const override
    {
        const auto literal = overrides.find(text);
        if (literal != overrides.end())
            return literal->second;
        wxString result = text;
        for (const auto& [name, value] : texts)
            result.Replace("${" + name + "}", value);
        return result;
    }
    void Minimise() override { calls.push_back("Minimise"); }
    void Stop(bool forced) override { calls.push_back(forced ? "Stop(true)" : "Stop(false)"); }
    void StartDownload() override { calls.push_back("StartDownload"); }
    void ResumeJob() override { calls.push_back("ResumeJob"); }
    void PauseJob() override { calls.push_back("PauseJob"); }
    void ChooseFolder() override { calls.push_back("ChooseFolder"); }
    // Always reports the folder as usable, so the folder button's sequence ends at this call.
    bool CheckFolder(bool create) override
    {
        calls.push_back(create ? "CheckFolder(true)" : "CheckFolder(false)");
        return true;
    }
};

// An empty font text leaves the font default; the web view entry uses that because its text is a
// page, not a label.
WindowCtrl Ctrl(const wxString& id, const wxString& text, const wxString& font = "DejaVu Sans 9",
                const wxColour& colour = wxColour("#D8DCE3"), const wxString& href = wxString())
{
    WindowCtrl ctrl;
    ctrl.id = id;
    ctrl.text = text;
    if (!font.empty())
        ctrl.font.SetNativeFontInfoUserDesc(font);
    ctrl.colour = colour;
    ctrl.href = href;
    return ctrl;
}

// Page with a red heading; RealisticWindowLooksFinished counts that red on screen to know the page
// has painted.
const char kNewsPage[] =
    "<html><body style='margin:0;background:#15181e;color:#d8dce3;font-family:DejaVu Sans,sans-serif'>"
    "<div style='padding:28px 36px'><h1 style='margin:0 0 12px;font-size:26px;color:#f62e2e'>Welcome to "
    "Quorlan</h1><p style='font-size:14px;line-height:1.5;max-width:520px'>The download keeps every byte: "
    "pause, close or lose the connection, and it continues where it stopped.</p>"
    "<p style='font-size:12px;color:#8a93a3'>Season 1 &middot; 3 maps &middot; 2 texture sets</p>"
    "</div></body></html>";

// The window description of a real deployment, with its texts behind ${name} references.
Window RealisticWindow(bool withWebView)
{
    // The web view entry comes first when asked for; every other control's text is a ${name}
    // reference filled from FillTexts.
    Window window;
    window.id = "main";
    window.title = "Quorlan Downloader";
    window.colour = wxColour("#1B1F27");
    const wxColour dim("#8A93A3");
    const wxColour white("#FFFFFF");
    if (withWebView)
        window.ctrls.push_back(Ctrl("webview", kNewsPage, ""));
    window.ctrls.push_back(Ctrl("download_file", "${FILE}"));
    window.ctrls.push_back(Ctrl("download_rate", "${SPEED}", "DejaVu Sans 9", dim));
    window.ctrls.push_back(Ctrl("remaining_time", "${REMAINING}", "DejaVu Sans 9", dim));
    window.ctrls.push_back(Ctrl("progress_text", "${PROGRESS}", "DejaVu Sans 9", white));
    window.ctrls.push_back(Ctrl("download", "${BTN_DOWNLOAD}", "DejaVu Sans bold 10", white));
    window.ctrls.push_back(Ctrl("resume", "${BTN_RESUME}", "DejaVu Sans bold 10", white));
    window.ctrls.push_back(Ctrl("pause", "${BTN_PAUSE}", "DejaVu Sans bold 10", white));
    // Empty text: the folder field takes its value from the folder argument of Build, not from the
    // entry.
    window.ctrls.push_back(Ctrl("download_text", ""));
    window.ctrls.push_back(Ctrl("download_select", "${FOLDER}"));
    window.ctrls.push_back(Ctrl("forum_link", "${FORUM}", "DejaVu Sans 9", dim, "${SITE}/forum"));
    window.ctrls.push_back(Ctrl("register_link", "${REGISTER}", "DejaVu Sans 9", dim, "${SITE}/register"));
    // No control in Built corresponds to this entry.
    window.ctrls.push_back(Ctrl("shortcut_name", "Quorlan"));
    return window;
}

void FillTexts(RecordingActions& actions)
{
    // SPEED, REMAINING and PROGRESS resolve to templates with #{...} and %H:%M:%S fields, which
    // the helper fills with numbers rather than Substitute.
    actions.texts = {{"FILE", "bin/launcher.sh"},
                     {"SPEED", "#{speed}/s"},
                     {"REMAINING", "%H:%M:%S"},
                     {"PROGRESS", "#{downloaded} / #{total}"},
                     {"BTN_DOWNLOAD", "DOWNLOAD"},
                     {"BTN_RESUME", "RESUME"},
                     {"BTN_PAUSE", "PAUSE"},
                     {"FOLDER", "Change folder"},
                     {"FORUM", "Forum"},
                     {"REGISTER", "Register"},
                     {"SITE", "http://127.0.0.1:9/quorlan"}};
}

// What the controller keeps of a build.
struct Built
{
    RegularWindow* frame = nullptr;
    ImageLabel* caption = nullptr;
    ImageButton* minimise = nullptr;
    ImageButton* close = nullptr;
    wxWebView* webView = nullptr;
    ImageLabel* fileLabel = nullptr;
    ImageLabel* speedLabel = nullptr;
    ImageLabel* remainingLabel = nullptr;
    ColorGage* gauge = nullptr;
    ImageButton* start = nullptr;
    ImageButton* resume = nullptr;
    ImageButton* pause = nullptr;
    wxTextCtrl* folderText = nullptr;
    ImageButton* folderButton = nullptr;
    wxGenericHyperlinkCtrl* forum = nullptr;
    wxGenericHyperlinkCtrl* registerLink = nullptr;
    // "unset" lets a test see that the helper never wrote a template, as distinct from writing an
    // empty one.
    wxString speedTemplate = "unset";
    wxString remainingTemplate = "unset";
    wxString progressTemplate = "unset";
};

class WindowLayoutTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Screenshots and real clicks need an X display, so running without one is a failure.
        if (!testsupport::HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        // Image handlers are registered only once per process even though SetUp runs for every
        // test.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
    }
    void TearDown() override
    {
        // A test that destroys its frame itself sets frame to null so it is not destroyed twice.
        if (built_.frame) {
            EXPECT_TRUE(uitest::DestroyAndWait(built_.frame));
        }
    }

    // The build steps in the order the controller runs them; the resume button hidden as for a
    // fresh download.
    Built& Build(const Window& window, uint64_t total, uint64_t downloaded, const wxString& folder)
    {
        // Controller and window are set first and the frame created next, because the later Create
        // calls read the window and parent their controls to that frame.
        helper_.SetController(&actions_);
        helper_.SetWindow(&window);
        // The result lives in built_, so TearDown destroys whichever frame the last Build made.
        Built& b = built_;
        b.frame = helper_.CreateFrame();
        b.frame->Move(kFramePosition);
        b.caption = helper_.CreateCaption();
        b.minimise = helper_.CreateMinimiseButton();
        b.close = helper_.CreateCloseButton();
        b.webView = helper_.CreateWebView();
        // pagesLoaded_ lets a test wait until the page has loaded before showing the frame.
        if (b.webView)
            b.webView->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent&) { ++pagesLoaded_; });
        b.fileLabel = helper_.CreateFileLabel();
        b.speedLabel = helper_.CreateSpeedLabel(&b.speedTemplate);
        b.remainingLabel = helper_.CreateRemainingLabel(&b.remainingTemplate);
        b.gauge = helper_.CreateProgressGauge(total, downloaded, &b.progressTemplate);
        b.start = helper_.CreateStartButton();
        b.resume = helper_.CreateResumeButton();
        b.pause = helper_.CreatePauseButton();
        b.folderText = helper_.CreateFolderText(folder);
        b.folderButton = helper_.CreateFolderButton();
        b.forum = helper_.CreateForumLink();
        b.registerLink = helper_.CreateRegisterLink();
        if (b.resume)
            b.resume->Hide();
        return b;
    }

    // ShowAndSettle is given a screenshot check: the pixel at (610, 495) matching the background
    // artwork means the frame has painted.
    bool ShowFrame()
    {
        const wxImage background = ArtworkImage("background.png");
        // The footer's right end is never covered by a control.
        return uitest::ShowAndSettle(built_.frame, [&](const wxImage& shot) {
            return uitest::SameColour(uitest::PixelAt(shot, 610, 495), uitest::PixelAt(background, 610, 495));
        });
    }

    RecordingActions actions_;
    DownloadWindowHelper helper_;
    Built built_;
    int pagesLoaded_ = 0;
};

// Sends a press and a release straight into the button's handler without going through the X
// server.
void Click(ImageButton* button)
{
    wxMouseEvent down(wxEVT_LEFT_DOWN), up(wxEVT_LEFT_UP);
    down.SetEventObject(button);
    up.SetEventObject(button);
    button->HandleWindowEvent(down);
    button->HandleWindowEvent(up);
}

// An id that matches no control adds nothing, so the frame holds only its three fixed children at
// their fixed places.
TEST_F(WindowLayoutTest, NoCtrlEntriesGiveTheFrameWithCaptionMinimiseAndCloseOnly)
{
    Window window;
    window.title = "Quorlan Downloader";
    window.ctrls.push_back(Ctrl("unrelated", "x"));
    Built& b = Build(window, 100 * kMiB, 0, "/games/Quorlan");

    EXPECT_EQ(b.frame->GetSize(), wxSize(620, 500));
    EXPECT_EQ(b.frame->GetTitle(), "Quorlan Downloader");
    EXPECT_EQ(b.frame->GetChildren().GetCount(), 3u);
    EXPECT_EQ(helper_.GetParentFrame(), b.frame);
    ASSERT_TRUE(b.caption && b.minimise && b.close);
    EXPECT_EQ(b.caption->GetRect(), wxRect(0, 0, 101, 30));
    EXPECT_EQ(b.minimise->GetRect(), wxRect(550, 0, 35, 35));
    EXPECT_EQ(b.close->GetRect(), wxRect(585, 0, 35, 35));
    // Pointers of different types are cast to void* so one loop can check them all.
    for (void* control : {(void*)b.webView, (void*)b.fileLabel, (void*)b.speedLabel, (void*)b.remainingLabel,
                          (void*)b.gauge, (void*)b.start, (void*)b.resume, (void*)b.pause,
                          (void*)b.folderText, (void*)b.folderButton, (void*)b.forum, (void*)b.registerLink})
        EXPECT_EQ(control, nullptr);
    EXPECT_EQ(b.speedTemplate, "unset") << "no ctrl, no template";
    EXPECT_EQ(b.progressTemplate, "unset");

    ASSERT_TRUE(ShowFrame());
    // The caption mark, the minimise and close pictures are what the screen shows.
    const wxImage shot = uitest::CaptureWindow(b.frame);
    const wxImage caption = ArtworkImage("caption.jpg");
    const wxImage close = ArtworkImage("close_normal.png");
    // A tolerance of 2 allows for small colour drift between the artwork file and the drawn
    // picture.
    for (const wxPoint& at : {wxPoint(10, 10), wxPoint(60, 15), wxPoint(95, 25)})
        EXPECT_TRUE(
            uitest::SameColour(uitest::PixelAt(shot, at.x, at.y), uitest::PixelAt(caption, at.x, at.y), 2));
    // The close button starts at x 585, so screen pixel 585+12 corresponds to pixel 12 of its
    // picture.
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, 585 + 12, 12), uitest::PixelAt(close, 12, 12), 2));
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, 585 + 17, 17), uitest::PixelAt(close, 17, 17), 2));
}

TEST_F(WindowLayoutTest, EveryCtrlCreatesItsControlAtItsPlaceWithSubstitutedTexts)
{
    FillTexts(actions_);
    const Window window = RealisticWindow(false);
    Built& b = Build(window, 1536 * kMiB, 512 * kMiB, "/home/player/Games/Orvane/Quorlan");

    struct Place
    {
        const char* name;
        wxWindow* control;
        wxRect rect;
    };
    const Place places[] = {
        {"caption", b.caption, {0, 0, 101, 30}},
        {"minimise", b.minimise, {550, 0, 35, 35}},
        {"close", b.close, {585, 0, 35, 35}},
        {"download_rate", b.speedLabel, {290, 376, 110, 15}},
        {"remaining_time", b.remainingLabel, {408, 376, 45, 15}},
        {"progress_text", b.gauge, {20, 398, 444, 20}},
        {"download", b.start, {467, 375, 135, 47}},
        {"resume", b.resume, {467, 375, 135, 47}},
        {"pause", b.pause, {467, 375, 135, 47}},
        {"download_text", b.folderText, {20, 430, 444, 22}},
        {"forum_link", b.forum, {22, 475, 100, 15}},
        {"register_link", b.registerLink, {130, 475, 80, 15}},
    };
    // Collects window ids; insert returning false means two controls share an id.
    std::set<int> ids;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_NE(place.control, nullptr);
        EXPECT_EQ(place.control->GetParent(), b.frame);
        EXPECT_EQ(place.control->GetPosition(), place.rect.GetPosition());
        EXPECT_EQ(place.control->GetSize(), place.rect.GetSize());
        EXPECT_TRUE(ids.insert(place.control->GetId()).second) << "a fresh identifier each";
    }
    // The file label grows to its text from its place.
    ASSERT_NE(b.fileLabel, nullptr);
    EXPECT_EQ(b.fileLabel->GetPosition(), wxPoint(20, 370));
    EXPECT_EQ(b.fileLabel->GetText(), "bin/launcher.sh");
    // Only the left edge is fixed; the width grows with the text, so only a lower bound is
    // checked.
    EXPECT_GE(b.fileLabel->GetSize().x, 180);

    // Speed and remaining labels start with zero values, while their templates are kept for later
    // updates.
    EXPECT_EQ(b.speedLabel->GetText(), "0KBps");
    EXPECT_EQ(b.speedLabel->GetAlignment(), wxALIGN_RIGHT);
    EXPECT_EQ(b.speedTemplate, "#{speed}/s");
    EXPECT_EQ(b.remainingLabel->GetText(), "00:00:00");
    EXPECT_EQ(b.remainingTemplate, "%H:%M:%S");
    EXPECT_EQ(b.progressTemplate, "#{downloaded} / #{total}");
    // 512 MiB of 1536 MiB reads "512.0 MB / 1.5 GB", and 512*100/1536 = 33.3 gives 33.
    EXPECT_EQ(b.gauge->GetText(), "512.0 MB / 1.5 GB");
    EXPECT_EQ(b.gauge->GetValue(), 33);
    EXPECT_EQ(b.speedLabel->GetTextColour(), wxColour("#8A93A3"));
    EXPECT_EQ(b.speedLabel->GetLabelFont().GetFaceName(), "DejaVu Sans");

    EXPECT_EQ(b.start->GetButtonLabel(), "DOWNLOAD");
    EXPECT_EQ(b.resume->GetButtonLabel(), "RESUME");
    EXPECT_EQ(b.pause->GetButtonLabel(), "PAUSE");
    EXPECT_EQ(b.start->GetTextOffset(), wxPoint(0, -5));
    EXPECT_TRUE(b.start->GetButtonFont().GetWeight() >= wxFONTWEIGHT_BOLD);
    EXPECT_TRUE(b.start->IsShown());
    EXPECT_FALSE(b.resume->IsShown());
    EXPECT_FALSE(b.pause->IsShown()) << "pause starts hidden";

    EXPECT_EQ(b.folderText->GetValue(), "/home/player/Games/Orvane/Quorlan");
    EXPECT_FALSE(b.folderText->IsEditable());
    EXPECT_EQ(b.folderText->GetName(), "text");
    // #252525 and #D8DCE3 are the field's colours; the entry's default colour is the same #D8DCE3.
    EXPECT_EQ(b.folderText->GetBackgroundColour(), wxColour("#252525"));
    EXPECT_EQ(b.folderText->GetForegroundColour(), wxColour("#D8DCE3"));
    ASSERT_NE(b.folderButton, nullptr);
    EXPECT_EQ(b.folderButton->GetPosition(), wxPoint(470, 430));
    EXPECT_EQ(b.folderButton->GetButtonLabel(), "Change folder");

    EXPECT_EQ(b.forum->GetLabel(), "Forum");
    EXPECT_EQ(b.forum->GetURL(), "http://127.0.0.1:9/quorlan/forum");
    EXPECT_EQ(b.forum->GetName(), "forum_link");
    EXPECT_EQ(b.registerLink->GetURL(), "http://127.0.0.1:9/quorlan/register");
    EXPECT_EQ(b.registerLink->GetName(), "register_link");
    for (wxGenericHyperlinkCtrl* link : {b.forum, b.registerLink}) {
        EXPECT_EQ(link->GetNormalColour(), wxColour("#8A93A3"));
        EXPECT_EQ(link->GetVisitedColour(), wxColour("#8A93A3"));
        EXPECT_EQ(link->GetHoverColour(), wxColour("#F62E2E"));
        EXPECT_EQ(link->GetBackgroundColour(), wxColour("#252525"));
    }
}

// Case-insensitive ids: "Download_File" is taken and "download_file" ignored. A zero total shows
// "0 of Not available" at 0. Six children: three fixed, file label, gauge and pause, and no start
// button.
TEST_F(WindowLayoutTest, IdsMatchWithoutRegardToCaseAndTheFirstEntryWins)
{
    Window window;
    window.colour = wxColour("#1B1F27");
    window.ctrls = {Ctrl("Download_File", "first"), Ctrl("download_file", "second"),
                    Ctrl("PROGRESS_TEXT", "#{downloaded} of #{total}"), Ctrl("Pause", "PAUSE")};
    Built& b = Build(window, 0, 0, "");
    ASSERT_NE(b.fileLabel, nullptr);
    EXPECT_EQ(b.fileLabel->GetText(), "first");
    ASSERT_NE(b.gauge, nullptr);
    EXPECT_EQ(b.gauge->GetText(), "0 of Not available");
    EXPECT_EQ(b.gauge->GetValue(), 0);
    ASSERT_NE(b.pause, nullptr);
    EXPECT_EQ(b.start, nullptr);
    EXPECT_EQ(b.frame->GetChildren().GetCount(), 6u);
}

// The gauge's first value comes from the configuration's byte counts and the resume record,
// either of which may be garbled; it is converted like every later progress record.
TEST_F(WindowLayoutTest, FirstGaugeValueIsConvertedLikeAProgressRecord)
{
    struct Case
    {
        uint64_t total;
        uint64_t downloaded;
        int expected;
    };
    // Cases: 100 of 300 gives 33; 250 of 100 gives 250, not capped; a huge download of 1 saturates
    // at INT32_MAX; 1 of a huge total gives 0.
    const uint64_t kHuge = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {300, 100, 33},
        {100, 250, 250},
        {1, kHuge, std::numeric_limits<int32_t>::max()},
        {kHuge, 1, 0},
    };
    Window window;
    window.ctrls = {Ctrl("progress_text", "#{downloaded} / #{total}")};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloaded) + " of " + std::to_string(c.total));
        Built& b = Build(window, c.total, c.downloaded, "");
        ASSERT_NE(b.gauge, nullptr);
        EXPECT_EQ(b.gauge->GetValue(), c.expected);
        // The helper's first value must equal what Status::Percent computes from the same counts.
        EXPECT_EQ(b.gauge->GetValue(), Status(c.total, c.downloaded, 0, 0, 0, "", "").Percent());
        // Each frame is destroyed before the next Build reuses built_, and frame is nulled so
        // TearDown does not destroy it again.
        EXPECT_TRUE(uitest::DestroyAndWait(b.frame));
        b.frame = nullptr;
    }
}

TEST_F(WindowLayoutTest, ColourLiteralsPassThroughTheControllersSubstitution)
{
    FillTexts(actions_);
    // The gauge's background #424242, border #252525 and fill #F62E2E each go through Substitute
    // as whole literals, so overriding them recolours the field, link and gauge.
    actions_.overrides = {{"#424242", "#203060"}, {"#252525", "#306020"}, {"#F62E2E", "#602030"}};
    const Window window = RealisticWindow(false);
    Built& b = Build(window, 100 * kMiB, 50 * kMiB, "/games");
    EXPECT_EQ(b.folderText->GetBackgroundColour(), wxColour("#306020"));
    EXPECT_EQ(b.forum->GetHoverColour(), wxColour("#602030"));
    ASSERT_TRUE(ShowFrame());

    // Half filled: x 0 is the border, x 100 lies in the fill, and x 400 lies in the empty
    // background.
    const wxImage gauge = uitest::CaptureWindow(b.gauge);
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(gauge, 0, 10), wxColour("#306020"), 2)) << "border";
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(gauge, 100, 15), wxColour("#602030"), 2)) << "fill";
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(gauge, 400, 15), wxColour("#203060"), 2)) << "background";

    // Added after the build: GreyOutFolderButton substitutes its grey when it is called.
    actions_.overrides["#4A4A4A"] = "#0A0B0C";
    helper_.GreyOutFolderButton(b.folderButton);
    EXPECT_EQ(b.folderButton->GetTextColour(), wxColour("#0A0B0C"));
}

TEST_F(WindowLayoutTest, ButtonsReachTheirControllerOperations)
{
    FillTexts(actions_);
    const Window window = RealisticWindow(false);
    Built& b = Build(window, 100 * kMiB, 0, "/games");
    ASSERT_TRUE(ShowFrame());

    // The folder button's clicks produce ChooseFolder then CheckFolder(false), in that order.
    const std::pair<ImageButton*, std::vector<std::string>> cases[] = {
        {b.minimise, {"Minimise"}},   {b.close, {"Stop(false)"}},
        {b.start, {"StartDownload"}}, {b.resume, {"ResumeJob"}},
        {b.pause, {"PauseJob"}},      {b.folderButton, {"ChooseFolder", "CheckFolder(false)"}},
    };
    for (const auto& c : cases) {
        actions_.calls.clear();
        Click(c.first);
        EXPECT_TRUE(
            testsupport::PumpUntil([&] { return actions_.calls.size() >= c.second.size(); }, kTimeoutMs));
        EXPECT_EQ(actions_.calls, c.second);
    }

    // A real click through the X server on the visible download button.
    actions_.calls.clear();
    // A point 60,20 inside the 135x47 button, in screen coordinates for the simulator.
    const wxPoint centre = b.start->GetScreenRect().GetPosition() + wxPoint(60, 20);
    uitest::InputScript script;
    script.Then([&](wxUIActionSimulator& sim) { sim.MouseMove(centre); })
        .Then([](wxUIActionSimulator& sim) { sim.MouseClick(); })
        .Then([](wxUIActionSimulator& sim) { sim.MouseMove(1200, 1000); });
    EXPECT_TRUE(script.Run([&] { return !actions_.calls.empty(); }));
    EXPECT_EQ(actions_.calls, std::vector<std::string>({"StartDownload"}));
}

TEST_F(WindowLayoutTest, GreyedOutFolderButtonIsDisabledAndGrey)
{
    FillTexts(actions_);
    const Window window = RealisticWindow(false);
    Built& b = Build(window, 100 * kMiB, 0, "/games");
    ASSERT_TRUE(ShowFrame());
    // A null button is accepted and ignored.
    helper_.GreyOutFolderButton(nullptr); // a configuration without the button
    helper_.GreyOutFolderButton(b.folderButton);
    EXPECT_TRUE(b.folderButton->IsDisabled());
    EXPECT_EQ(b.folderButton->GetTextColour(), wxColour("#4A4A4A"));

    // The grey text is on screen at once.
    const wxImage shot = uitest::CaptureWindow(b.folderButton);
    // Ink is whatever differs from the window colour #1B1F27 by more than 20; some pixel within it
    // must be the grey #4A4A4A.
    const wxRect ink = uitest::InkBounds(shot, wxRect(shot.GetSize()), wxColour("#1B1F27"), 20);
    ASSERT_FALSE(ink.IsEmpty());
    bool grey = false;
    for (int x = ink.x; x <= ink.GetRight() && !grey; ++x)
        for (int y = ink.y; y <= ink.GetBottom() && !grey; ++y)
            grey = uitest::SameColour(uitest::PixelAt(shot, x, y), wxColour("#4A4A4A"), 6);
    EXPECT_TRUE(grey);

    // Clicks no longer reach the controller; a later click elsewhere does.
    actions_.calls.clear();
    Click(b.folderButton);
    // The minimise click shows events are still handled, so the absent folder calls are not just a
    // slow pump.
    Click(b.minimise);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !actions_.calls.empty(); }, kTimeoutMs));
    EXPECT_EQ(actions_.calls, std::vector<std::string>({"Minimise"}));
}

// Answers the folder dialog: records how it was asked for, then cancels it.
class FolderDialogCanceller : public wxModalDialogHook
{
  public:
    // Registered for the object's lifetime only, so the hook answers dialogs only within the test
    // that declares it.
    FolderDialogCanceller() { Register(); }
    ~FolderDialogCanceller() override { Unregister(); }

    int shown = 0;
    wxString message;
    long style = 0;

  protected:
    // Returning wxID_NONE lets other dialogs show normally; for a directory dialog it records the
    // request and returns wxID_CANCEL, so the dialog is never shown.
    int Enter(wxDialog* dialog) override
    {
        auto* folder = dynamic_cast<wxDirDialog*>(dialog);
        if (!folder)
            return wxID_NONE;
        ++shown;
        message = folder->GetMessage();
        style = folder->GetWindowStyleFlag();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

TEST_F(WindowLayoutTest, ChooseFolderCancelledChangesNothing)
{
    FillTexts(actions_);
    const Window window = RealisticWindow(false);
    Built& b = Build(window, 100 * kMiB, 0, "/games/Quorlan");
    Installer installer;
    installer.ctrls = {{"DisplayName", "Quorlan"}};
    wxString folder = "/games/Quorlan";

    FolderDialogCanceller cancel;
    // A cancel returns false and leaves both the folder and the field as they were.
    EXPECT_FALSE(helper_.ChooseFolder(&installer, folder, b.folderText));
    EXPECT_EQ(cancel.shown, 1);
    EXPECT_EQ(cancel.message, "Select a directory");
    EXPECT_TRUE(cancel.style & wxDD_DIR_MUST_EXIST);
    EXPECT_EQ(folder, "/games/Quorlan");
    EXPECT_EQ(b.folderText->GetValue(), "/games/Quorlan");
}

TEST_F(WindowLayoutTest, ChosenFolderGetsTheDisplayNameAndTheFieldAShortenedText)
{
    FillTexts(actions_);
    const Window window = RealisticWindow(false);
    Built& b = Build(window, 100 * kMiB, 0, "/games/Quorlan");
    Installer installer;
    // The display name is found despite the lower-case key and appended to the chosen parent
    // folder.
    installer.ctrls = {{"ServiceCode", "QRL"}, {"displayname", "Quorlan"}};
    wxString folder = "/games/Quorlan";

    helper_.ApplyChosenFolder("/srv/games", &installer, folder, b.folderText);
    EXPECT_EQ(folder, "/srv/games/Quorlan");
    EXPECT_EQ(b.folderText->GetValue(), "/srv/games/Quorlan");

    const wxString deep = "/home/player/a-rather-long-folder-name/for-the-game-library";
    helper_.ApplyChosenFolder(deep, &installer, folder, b.folderText);
    EXPECT_EQ(folder, deep + "/Quorlan") << "the folder itself is never shortened";
    // The field shortens a long path by replacing its middle folders with "..."; the stored folder
    // stays whole.
    EXPECT_EQ(b.folderText->GetValue(), "/home/.../for-the-game-library/Quorlan");
}

TEST_F(WindowLayoutTest, WebViewShowsHtmlTextAsAPageAndLoadsAddresses)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
        FAIL() << "the toolkit has no web engine: run scripts/install-deps.sh (WebKitGTK)";
    struct Case
    {
        const char* text;
        bool address;
    };
    // An address keeps its blanks and goes to the engine as given; capitals make it page text.
    const Case cases[] = {
        {"   https://news.invalid/quorlan/today", true},
        {"HTTPS://news.invalid/quorlan/today", false},
        {"<html><body><p id='m'>Patch notes</p></body></html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Window window;
        window.ctrls = {Ctrl("WebView", c.text, "")};
        // A separate helper and frame per case, destroyed at the end of the loop body, so the
        // cases do not share a view.
        DownloadWindowHelper helper;
        helper.SetController(&actions_);
        helper.SetWindow(&window);
        RegularWindow* frame = helper.CreateFrame();
        wxWebView* view = helper.CreateWebView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetName(), "wxWebView");
        // The view spans the full width below the 35-pixel row of caption buttons.
        EXPECT_EQ(view->GetRect(), wxRect(0, 35, 620, 315));
        wxString navigated;
        bool loaded = false;
        // Only https navigations are vetoed and recorded; page text still loads through the
        // engine's own blank or data navigation.
        view->Bind(wxEVT_WEBVIEW_NAVIGATING, [&](wxWebViewEvent& event) {
            // Addresses are not fetched: the test only needs to see where the view went.
            if (event.GetURL().StartsWith("https://")) {
                navigated = event.GetURL();
                event.Veto();
            }
        });
        view->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent&) { loaded = true; });
        frame->Show();
        if (c.address) {
            EXPECT_TRUE(testsupport::PumpUntil([&] { return !navigated.empty(); }, kWebTimeoutMs));
            EXPECT_EQ(navigated, "https://news.invalid/quorlan/today");
        } else {
            // The first load reported can be the blank page the view starts on: wait for the text.
            const wxString expected = wxString(c.text).Contains("Patch") ? "Patch notes" : c.text;
            wxString text;
            EXPECT_TRUE(testsupport::PumpUntil(
                [&] {
                    // RunScript fails until a document can run script, so the check is repeated
                    // until the body text contains the expected words.
                    return loaded &&
                           view->RunScript("document.body ? document.body.textContent : ''", &text) &&
                           text.Contains(expected);
                },
                kWebTimeoutMs))
                << "page text: " << text;
            EXPECT_TRUE(navigated.empty());
        }
        EXPECT_TRUE(uitest::DestroyAndWait(frame));
    }
}

TEST_F(WindowLayoutTest, RealisticWindowLooksFinished)
{
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
        FAIL() << "the toolkit has no web engine: run scripts/install-deps.sh (WebKitGTK)";
    FillTexts(actions_);
    const Window window = RealisticWindow(true);
    Built& b = Build(window, 1536 * kMiB, 512 * kMiB, "/home/player/Games/Orvane/Quorlan");
    ASSERT_NE(b.webView, nullptr);
    // The page must have loaded before the frame is shown, or the settle check could pass on an
    // empty view.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return pagesLoaded_ > 0; }, kWebTimeoutMs));
    ASSERT_TRUE(ShowFrame());
    // 2621440 bytes per second and 410000 seconds are passed through the kept templates, as a
    // progress update would do.
    b.speedLabel->SetText(DownloadWindowHelper::FormatSpeed(b.speedTemplate, 2621440));
    b.remainingLabel->SetText(DownloadWindowHelper::FormatRemaining(b.remainingTemplate, 410000));

    // The page paints a little after it has loaded: wait for the news heading's red.
    const wxColour headingRed("#F62E2E");
    wxImage shot;
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] {
            shot = uitest::CaptureWindow(b.frame);
            int red = 0;
            // The area x 20-400, y 40-120 holds the heading; more than 100 red pixels there means
            // the page has painted.
            for (int y = 40; y < 120; ++y)
                for (int x = 20; x < 400; ++x)
                    red += uitest::SameColour(uitest::PixelAt(shot, x, y), headingRed, 24) ? 1 : 0;
            return red > 100;
        },
        kWebTimeoutMs));
    // The screenshot is saved next to the build output for inspection.
    ASSERT_TRUE(shot.SaveFile(BRISKO_BINARY_DIR "/download_window.png", wxBITMAP_TYPE_PNG));

    // A third of 444 pixels is filled: 146, of which the outline takes the last column.
    const wxPoint gauge(20, 398);
    // x 5 and 144 lie in the red fill, 145 is the outline's #252525 column, and 300 lies in the
    // #424242 unfilled part.
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, gauge.x + 5, gauge.y + 18), headingRed, 2));
    EXPECT_TRUE(uitest::SameColour(uitest::PixelAt(shot, gauge.x + 144, gauge.y + 18), headingRed, 2));
    EXPECT_TRUE(
        uitest::SameColour(uitest::PixelAt(shot, gauge.x + 145, gauge.y + 18), wxColour("#252525"), 2));
    EXPECT_TRUE(
        uitest::SameColour(uitest::PixelAt(shot, gauge.x + 300, gauge.y + 18), wxColour("#424242"), 2));
    // The download button shows its normal picture blended over the panel.
    const wxImage face = ArtworkImage("download_normal.png");
    EXPECT_TRUE(
        uitest::SameColour(uitest::PixelAt(shot, 467 + 5, 375 + 30), uitest::PixelAt(face, 5, 30), 3));
    // The folder field shows the folder on its dark background.
    EXPECT_FALSE(uitest::InkBounds(shot, wxRect(21, 431, 300, 20), wxColour("#252525"), 40).IsEmpty());
}

} // namespace
