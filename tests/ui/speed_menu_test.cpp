// The player's speed menu, driven through real input: a right click on the frame or one of its
// controls opens it, the arrow keys and Return choose a speed. The choice reaches the window's
// limiter and the settings file at once, and a new window reads it back.
#include "app/Games.h"
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "download/DownloadSettings.h"
#include "download/DownloadWindow.h"
#include "download/ResumerInfo.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ColorGage.h"
#include "ui/ImageButton.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Before main(): the toolkit reads these folders once.
const uitest::PrivateHome privateHome;

const int kTimeoutMs = 30000;
const uint64_t kMiB = 1 << 20;
// A copy: the class's constant has no definition to bind a reference to.
const uint64_t kUnlimited = SpeedLimiter::kUnlimited;
// A speed of 4.9 MB (in powers of 1024) per second.
const uint64_t kRecordSpeed = 5138022;
const wxPoint kFramePosition(60, 40);
// Down presses before a wanted item counts as missing from the menu.
const int kMaxDownPresses = 20;

const std::vector<std::string> kEnglishItems = {"Unlimited", "50 MB/s", "20 MB/s", "10 MB/s",
                                                "5 MB/s",    "2 MB/s",  "1 MB/s"};

class QuietProfile : public Games
{
  public:
    wxString GetConfigUrl() const override { return "http://127.0.0.1:9/config.xml"; }
    wxString GetInstallRoot() const override { return wxString(); }
    wxString GetLanguageUrl() const override { return wxString(); }
    void MakeShortcuts(const GameConfig&, const wxString&) override {}
    void RegisterInstall(const GameConfig&, const wxString&) override {}
};

// What an open menu showed: its title, its choices and the checked one.
struct MenuSeen
{
    bool opened = false;
    std::string title;
    std::vector<std::string> items;
    std::string checked;
};

// Opens the menu with a right click at a screen point and, once it is open, walks down with the
// arrow key until the wanted item is highlighted and presses Return; without a wanted item it
// presses Escape. Steps run from a timer, which keeps firing while the menu runs its own loop.
class MenuDriver
{
  public:
    explicit MenuDriver(wxWindow* frame) : frame_(frame)
    {
        frame_->Bind(wxEVT_MENU_OPEN, &MenuDriver::OnOpen, this);
        frame_->Bind(wxEVT_MENU_HIGHLIGHT, &MenuDriver::OnHighlight, this);
        frame_->Bind(wxEVT_MENU_CLOSE, &MenuDriver::OnClose, this);
    }
    ~MenuDriver()
    {
        frame_->Unbind(wxEVT_MENU_OPEN, &MenuDriver::OnOpen, this);
        frame_->Unbind(wxEVT_MENU_HIGHLIGHT, &MenuDriver::OnHighlight, this);
        frame_->Unbind(wxEVT_MENU_CLOSE, &MenuDriver::OnClose, this);
    }

    // True when the menu opened, the wanted item was reached (or Escape pressed) and it closed.
    bool Run(const wxPoint& at, const std::string& wanted)
    {
        seen_ = MenuSeen();
        menu_ = nullptr;
        highlighted_.clear();
        highlights_ = 0;
        closed_ = false;
        bool done = false;
        bool failed = false;
        int step = 0;
        int presses = 0;
        int awaited = -1;
        wxUIActionSimulator sim;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (done)
                return;
            switch (step) {
            case 0:
                sim.MouseMove(at);
                ++step;
                return;
            case 1:
                sim.MouseDown(wxMOUSE_BTN_RIGHT);
                ++step;
                return;
            case 2:
                sim.MouseUp(wxMOUSE_BTN_RIGHT);
                ++step;
                return;
            default:
                break;
            }
            // Wait for the menu, then for each highlight that a key press causes.
            if (!menu_ || highlights_ == awaited)
                return;
            if (wanted.empty()) {
                sim.Char(WXK_ESCAPE);
                done = true;
            } else if (highlighted_ == wanted) {
                sim.Char(WXK_RETURN);
                done = true;
            } else if (presses++ < kMaxDownPresses) {
                awaited = highlights_;
                sim.Char(WXK_DOWN);
            } else {
                sim.Char(WXK_ESCAPE);
                failed = done = true;
            }
        });
        timer.Start(uitest::InputScript::kStepMs);
        const bool finished = PumpUntil([&] { return done && closed_; }, kTimeoutMs);
        timer.Stop();
        return finished && !failed;
    }

    const MenuSeen& Seen() const { return seen_; }

  private:
    void OnOpen(wxMenuEvent& event)
    {
        event.Skip();
        wxMenu* menu = event.GetMenu();
        if (!menu || menu_)
            return;
        menu_ = menu;
        seen_.opened = true;
        seen_.title = menu->GetTitle().utf8_string();
        for (const wxMenuItem* item : menu->GetMenuItems()) {
            if (!item->IsRadio())
                continue;
            seen_.items.push_back(item->GetItemLabelText().utf8_string());
            if (item->IsChecked())
                seen_.checked = seen_.items.back();
        }
    }
    void OnHighlight(wxMenuEvent& event)
    {
        event.Skip();
        const wxMenuItem* item = menu_ ? menu_->FindItem(event.GetMenuId()) : nullptr;
        highlighted_ = item ? item->GetItemLabelText().utf8_string() : std::string();
        ++highlights_;
    }
    void OnClose(wxMenuEvent& event)
    {
        event.Skip();
        closed_ = true;
    }

    wxWindow* frame_;
    wxMenu* menu_ = nullptr;
    MenuSeen seen_;
    std::string highlighted_;
    int highlights_ = 0;
    bool closed_ = false;
};

class SpeedMenuTest : public ::testing::Test
{
  protected:
    // The frame takes its size from its background picture, as in the program.
    static void SetUpTestSuite() { wxInitAllImageHandlers(); }
    void SetUp() override
    {
        if (!HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        fs::create_directories(temp_.File("work"));
    }
    void TearDown() override { Close(); }

    // messages: <msg> elements of the English block.
    void Load(const std::string& messages = "")
    {
        std::ostringstream config;
        config << "<config><files><file group=\"g\" url=\"http://127.0.0.1:9/game/data.bin\" hash=\"100\" "
                  "id=\"data\"/></files>"
               << "<window title=\"Test\" color=\"#202020\">"
               << "<ctrl id=\"download_file\">file</ctrl>"
               << "<ctrl id=\"progress_text\">#{downloaded} / #{total}</ctrl>"
               << "<ctrl id=\"download_rate\">#{speed}/s</ctrl>"
               << "<ctrl id=\"remaining_time\">%H:%M:%S</ctrl>"
               << "<ctrl id=\"download\">Download</ctrl><ctrl id=\"resume\">Resume</ctrl>"
               << "<ctrl id=\"pause\">Pause</ctrl><ctrl id=\"download_select\">Folder</ctrl>"
               << "</window></config>";
        WriteFile(temp_.File("docs/config.xml"), config.str());
        WriteFile(temp_.File("docs/lang.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<languages><lang code=\"en\">"
                  "<msg id=\"S_UNCOMPRESSING\">unpacking</msg>" +
                      messages + "</lang></languages>");
        MultiLang::SetSystemLanguageForTesting("en_US");
        lang_.Load(temp_.File("docs/lang.xml"));
        config_ = std::make_unique<GameConfig>();
        GameConfigLoader(temp_.File("docs/config.xml"), *config_, lang_).Load(0);
        resume_ = ResumerInfo::Check(ResumePath(), config_->files);
    }

    std::string ResumePath() const { return temp_.File("work/resumer.xml"); }
    std::string SettingsPath() const { return temp_.File("work/settings.json"); }

    // A new window on the same work folder, shown on the screen.
    DownloadWindow* Open()
    {
        Close();
        window_ = new DownloadWindow(&profile_, config_.get(), &resume_, &lang_, ResumePath());
        window_->SetEndHandler([this] { Close(); });
        window_->SetUp(0);
        window_->ShowWindow();
        RegularWindow* frame = window_->GetVisibleFrame();
        EXPECT_TRUE(PumpUntil([&] { return frame->IsShownOnScreen(); }, kTimeoutMs));
        // Without a window manager the toolkit's idea of where it centred the frame can be off;
        // a frame moved to a known place is where it says it is.
        frame->Move(kFramePosition);
        frame->Raise();
        EXPECT_TRUE(uitest::ShowAndSettle(frame, [](const wxImage&) { return true; }));
        return window_;
    }

    void Close()
    {
        if (!window_)
            return;
        DownloadWindow* window = window_;
        window_ = nullptr;
        window->GetVisibleFrame()->Destroy();
        window->Destroy();
        PumpUntil([] { return false; }, 0);
    }

    // Through the frame: a control's own screen position can be stale without a window manager.
    wxPoint CentreOf(wxWindow* control) const
    {
        return FramePoint(control->GetPosition() + control->GetSize() / 2);
    }
    wxPoint FramePoint(const wxPoint& client) const
    {
        return window_->GetVisibleFrame()->ClientToScreen(client);
    }

    uint64_t SavedLimit() const
    {
        DownloadSettings saved(SettingsPath());
        saved.Load();
        return saved.GetSpeedLimit();
    }

    void DeliverSpeed(uint64_t speed)
    {
        Status record(10 * kMiB, kMiB, speed, 0, 0, "http://127.0.0.1:9/game/data.bin", "g");
        record.SetCode(STATUS_PROGRESS);
        wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_STATUS);
        event.SetPayload(record);
        window_->GetEventHandler()->ProcessEvent(event);
    }

    TempDir temp_;
    QuietProfile profile_;
    MultiLang lang_;
    std::unique_ptr<GameConfig> config_;
    ResumerInfo resume_;
    DownloadWindow* window_ = nullptr;
};

// A right click on the frame's body and on each kind of control opens the same menu; each choice
// is checked the next time, applied to the shared limiter and saved before the menu is gone. A
// new window starts with the saved choice.
TEST_F(SpeedMenuTest, ARightClickAnywhereOnTheFrameChoosesTheSpeedAndANewWindowKeepsIt)
{
    Load();
    Open();
    ASSERT_FALSE(fs::exists(SettingsPath()));
    EXPECT_EQ(window_->GetSpeedLimiter()->Limit(), kUnlimited);

    struct Case
    {
        const char* where;
        std::function<wxPoint()> at;
        const char* choice;
        uint64_t limit;
    };
    const Case cases[] = {
        {"frame body", [&] { return FramePoint(wxPoint(300, 200)); }, "5 MB/s", 5 * kMiB},
        {"speed label", [&] { return CentreOf(window_->GetSpeedLabel()); }, "1 MB/s", 1 * kMiB},
        {"gauge", [&] { return CentreOf(window_->GetGauge()); }, "Unlimited", kUnlimited},
        {"download button", [&] { return CentreOf(window_->GetStartButton()); }, "50 MB/s", 50 * kMiB},
        {"file label", [&] { return CentreOf(window_->GetFileLabel()); }, "2 MB/s", 2 * kMiB},
    };
    std::string checked = "Unlimited";
    for (const Case& c : cases) {
        MenuDriver driver(window_->GetVisibleFrame());
        ASSERT_TRUE(driver.Run(c.at(), c.choice))
            << c.where << ": the menu did not open or lacks " << c.choice;
        EXPECT_EQ(driver.Seen().title, "Download speed") << c.where;
        EXPECT_EQ(driver.Seen().items, kEnglishItems) << c.where;
        EXPECT_EQ(driver.Seen().checked, checked) << c.where;
        EXPECT_EQ(window_->GetSpeedLimiter()->Limit(), c.limit) << c.where;
        EXPECT_EQ(SavedLimit(), c.limit) << c.where;
        checked = c.choice;
    }

    Open();
    EXPECT_EQ(window_->GetSpeedLimiter()->Limit(), 2 * kMiB);
    MenuDriver driver(window_->GetVisibleFrame());
    ASSERT_TRUE(driver.Run(FramePoint(wxPoint(300, 200)), ""));
    EXPECT_EQ(driver.Seen().checked, "2 MB/s");
    // Dismissing the menu changes nothing.
    EXPECT_EQ(window_->GetSpeedLimiter()->Limit(), 2 * kMiB);
    EXPECT_EQ(SavedLimit(), 2 * kMiB);
}

// Without a usable settings file the window starts unlimited, and says so in its menu.
TEST_F(SpeedMenuTest, AMissingGarbledOrUnknownSettingsFileMeansUnlimited)
{
    Load();
    const std::pair<const char*, const char*> cases[] = {
        {"missing", nullptr},
        {"garbled", "{\"speed_limit\": 10"},
        {"unknown value", "{\"speed_limit\": 3000000}"},
    };
    for (const auto& [name, content] : cases) {
        fs::remove(SettingsPath());
        if (content)
            WriteFile(SettingsPath(), content);
        Open();
        EXPECT_EQ(window_->GetSpeedLimiter()->Limit(), kUnlimited) << name;
        MenuDriver driver(window_->GetVisibleFrame());
        ASSERT_TRUE(driver.Run(FramePoint(wxPoint(300, 200)), "")) << name;
        EXPECT_EQ(driver.Seen().checked, "Unlimited") << name;
    }
}

// While a limit is set the speed label names it, from the language document's texts when it has
// them; it grows to the left and keeps clear of the remaining time. Choosing a speed redraws it
// at once; without a limit it reads as it always did.
TEST_F(SpeedMenuTest, TheSpeedLabelNamesTheLimitInTheLanguagesWords)
{
    Load("<msg id=\"S_SPEED_MENU\">Vitesse</msg><msg id=\"S_SPEED_UNLIMITED\">Libre</msg>"
         "<msg id=\"S_SPEED_STEP\">#{speed}ps</msg><msg id=\"S_SPEED_LIMITED\">#{rate} (max #{limit})</msg>");
    Open();
    ImageLabel* label = window_->GetSpeedLabel();
    const wxRect before = label->GetRect();
    DeliverSpeed(kRecordSpeed);
    EXPECT_EQ(label->GetText(), "4.9 MB/s");
    EXPECT_EQ(label->GetRect().GetLeft(), before.GetLeft());
    EXPECT_EQ(label->GetRect().GetWidth(), before.GetWidth());

    MenuDriver driver(window_->GetVisibleFrame());
    ASSERT_TRUE(driver.Run(CentreOf(label), "5 MBps"));
    EXPECT_EQ(driver.Seen().title, "Vitesse");
    EXPECT_EQ(driver.Seen().items, (std::vector<std::string>{"Libre", "50 MBps", "20 MBps", "10 MBps",
                                                             "5 MBps", "2 MBps", "1 MBps"}));
    EXPECT_EQ(label->GetText(), "4.9 MB/s (max 5 MBps)");
    const wxRect limited = label->GetRect();
    EXPECT_EQ(limited.GetRight(), before.GetRight());
    EXPECT_GT(limited.width, before.width);
    EXPECT_LE(limited.GetRight(), window_->GetRemainingLabel()->GetRect().GetLeft());

    DeliverSpeed(kRecordSpeed / 2);
    EXPECT_EQ(label->GetText(), "2.4 MB/s (max 5 MBps)");

    ASSERT_TRUE(driver.Run(CentreOf(label), "Libre"));
    EXPECT_EQ(label->GetText(), "2.4 MB/s");
}

// A language document without the menu's keys gets the English texts, and the label joins rate
// and limit with a middle dot.
TEST_F(SpeedMenuTest, WithoutLanguageKeysTheLabelUsesTheEnglishWording)
{
    Load();
    WriteFile(SettingsPath(), "{\"speed_limit\": 5242880}");
    Open();
    DeliverSpeed(kRecordSpeed);
    EXPECT_EQ(window_->GetSpeedLabel()->GetText(), wxString::FromUTF8("4.9 MB/s \xC2\xB7 limit 5 MB/s"));
}

} // namespace
