// Worker records that end the job, arriving while a loop of the controller's own runs (the speed
// menu, the wait for the start page), are handled once that loop has ended, and the program then
// ends through its own main loop with the status the outcome calls for. Each case runs the real
// program's way of ending in a child process: a hang or a freed window touched shows as a child
// that never ends or dies.
#include "app/Games.h"
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "download/DownloadWindow.h"
#include "download/ResumerInfo.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "tests/support/ChildEntry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/RegularWindow.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Before main(), in the test and in each child: the toolkit reads these folders once.
const uitest::PrivateHome privateHome;

const int kChildTimeoutMs = 60000;
const int kTimeoutMs = 30000;
const char* const kChildName = "nested-loop-record";
// The child's case and its folder (documents, work and install folders, report).
const char* const kCaseVariable = "BRISKO_NESTED_CASE";
const char* const kFolderVariable = "BRISKO_NESTED_FOLDER";
const wxPoint kFramePosition(60, 40);
const wxPoint kFrameBody(300, 200);
// Timer ticks the menu stays open after the record was queued, for the loop to hand it on if it
// would.
const int kTicksWithRecordQueued = 5;
// Longer than the child needs to reach its record, shorter than the window's bound on the wait.
const int kNewsStallMs = 2500;
const int kRecordDuringWaitMs = 300;
const char* const kNewsPath = "/news.html";
// The game file stalls long enough that the download is still running when the record comes.
const int kFileStallMs = 30000;
const uint64_t kFileSize = 256 * 1024;
const int kFailedInstall = DownloadWindow::kFailedInstallExitStatus;

enum class Loop { Menu, StartPage };
enum class Ending { Complete, Error };

struct Case
{
    const char* name;
    Loop loop;
    Ending ending;
    int exitStatus;
};

const Case kCases[] = {
    {"menu-complete", Loop::Menu, Ending::Complete, 0},
    {"menu-error", Loop::Menu, Ending::Error, kFailedInstall},
    {"page-complete", Loop::StartPage, Ending::Complete, 0},
    {"page-error", Loop::StartPage, Ending::Error, kFailedInstall},
};

const Case* FindCase(const std::string& name)
{
    for (const Case& c : kCases)
        if (name == c.name)
            return &c;
    return nullptr;
}

// What the child saw, as one line per event in its report.
class Report
{
  public:
    explicit Report(const std::string& path) : out_(path) {}
    void Line(const std::string& text)
    {
        out_ << text << "\n";
        out_.flush();
    }

  private:
    std::ofstream out_;
};

// Where the child's loops stand when the controller acts.
struct LoopState
{
    bool menuOpen = false;
    bool recordQueued = false;
    bool showReturned = false;
    std::string Describe() const
    {
        return std::string("menu-open=") + (menuOpen ? "1" : "0") +
               " show-returned=" + (showReturned ? "1" : "0");
    }
};

class ReportingProfile : public Games
{
  public:
    ReportingProfile(Report& report, const LoopState& loops) : report_(report), loops_(loops) {}
    wxString GetConfigUrl() const override { return "http://127.0.0.1:9/config.xml"; }
    wxString GetInstallRoot() const override { return wxString(); }
    wxString GetLanguageUrl() const override { return wxString(); }
    void MakeShortcuts(const GameConfig&, const wxString&) override
    {
        report_.Line("install " + loops_.Describe());
    }
    void RegisterInstall(const GameConfig&, const wxString&) override {}

  private:
    Report& report_;
    const LoopState& loops_;
};

// Answers the error box and notes where the loops stood.
class ErrorBoxAnswerer : public wxModalDialogHook
{
  public:
    ErrorBoxAnswerer(Report& report, const LoopState& loops) : report_(report), loops_(loops) { Register(); }
    ~ErrorBoxAnswerer() override { Unregister(); }

  protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box)
            return wxID_NONE;
        report_.Line("box " + loops_.Describe() + " " + box->GetMessage().utf8_string());
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

  private:
    Report& report_;
    const LoopState& loops_;
};

std::string Config(const std::string& fileUrl, const std::string& newsUrl)
{
    std::ostringstream config;
    config << "<config><files><file group=\"g\" url=\"" << fileUrl << "\" hash=\"" << kFileSize
           << "\" id=\"data\"/></files>"
           << "<actions><action type=\"execute\" target=\"setup.sh\"/></actions>"
           << "<window title=\"Test\" color=\"#202020\">";
    if (!newsUrl.empty())
        config << "<ctrl id=\"webview\">" << newsUrl << "</ctrl>";
    config << "<ctrl id=\"download_file\">file</ctrl>"
           << "<ctrl id=\"resumer_name\">Continue</ctrl>"
           << "<ctrl id=\"progress_text\">#{downloaded} / #{total}</ctrl>"
           << "<ctrl id=\"download_rate\">#{speed}/s</ctrl>"
           << "<ctrl id=\"remaining_time\">%H:%M:%S</ctrl>"
           << "<ctrl id=\"download\">Download</ctrl><ctrl id=\"resume\">Resume</ctrl>"
           << "<ctrl id=\"pause\">Pause</ctrl><ctrl id=\"download_select\">Folder</ctrl>"
           << "</window><installer><ctrl id=\"DisplayName\">Test</ctrl></installer></config>";
    return config.str();
}

const char* const kLanguage = R"(<?xml version="1.0" encoding="UTF-8"?>
<languages><lang code="en">
<msg id="S_UNCOMPRESSING">unpacking</msg>
<msg id="E_TEST_FAILURE">the download failed</msg>
</lang></languages>)";

void QueueEnding(DownloadWindow* window, Ending ending, const std::string& fileUrl)
{
    Status record(kFileSize, 0, 0, kFileSize, 0, fileUrl, "g");
    int id = ID_DOWNLOAD_COMPLETE;
    if (ending == Ending::Complete) {
        record.SetCode(STATUS_ENDED);
    } else {
        id = ID_DOWNLOAD_STATUS;
        record.SetCode(STATUS_ERROR);
        record.SetMessage("E_TEST_FAILURE");
    }
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetPayload(record);
    wxQueueEvent(window, event);
}

// The child: a window as the application makes it, with no end handler of the test's, so that
// it ends the toolkit's main loop itself; the child's status is that loop's.
int RunNestedCase()
{
    const Case* c = FindCase(std::getenv(kCaseVariable) ? std::getenv(kCaseVariable) : "");
    const char* folderText = std::getenv(kFolderVariable);
    if (!c || !folderText)
        return EXIT_FAILURE;
    const std::string folder = folderText;
    Report report(folder + "/report.txt");
    LoopState loops;
    ReportingProfile profile(report, loops);
    ErrorBoxAnswerer boxes(report, loops);

    MultiLang::SetSystemLanguageForTesting("en_US");
    MultiLang lang;
    lang.Load(folder + "/docs/lang.xml");
    GameConfig config;
    GameConfigLoader(folder + "/docs/config.xml", config, lang).Load(0);
    const std::string fileUrl = config.files.front().url.utf8_string();
    ResumerInfo resume = ResumerInfo::Check(folder + "/work/resumer.xml", config.files);

    // Made first: making it lets the toolkit's loop turn once.
    wxUIActionSimulator sim;
    auto* window = new DownloadWindow(&profile, &config, &resume, &lang, folder + "/work/resumer.xml");
    window->SetUp(0);
    RegularWindow* frame = window->GetVisibleFrame();
    frame->Bind(wxEVT_MENU_OPEN, [&loops](wxMenuEvent& event) {
        loops.menuOpen = true;
        event.Skip();
    });
    frame->Bind(wxEVT_MENU_CLOSE, [&loops](wxMenuEvent& event) {
        loops.menuOpen = false;
        event.Skip();
    });

    wxTimer duringWait;
    if (c->loop == Loop::StartPage) {
        // The wait must end on the start page itself, not on any earlier load of the view.
        wxWindow* view = wxWindow::FindWindowByName("wxWebView", frame);
        if (view)
            view->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent& event) {
                event.Skip();
                if (event.GetURL().EndsWith(kNewsPath))
                    report.Line("page " + loops.Describe());
            });
        duringWait.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            QueueEnding(window, c->ending, fileUrl);
            report.Line("queued " + loops.Describe());
        });
        duringWait.StartOnce(kRecordDuringWaitMs);
    }
    window->ShowWindow();
    loops.showReturned = true;
    window->SetInstallFolder(folder + "/install");

    // Opens the menu with a right click, queues the record once it is open, lets the menu's loop
    // turn a while and dismisses it.
    wxTimer driver;
    int step = 0;
    int ticksQueued = 0;
    driver.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        switch (step) {
        case 0:
            if (window->GetState() != DownloadWindow::STATE_DOWNLOADING)
                return;
            frame->Move(kFramePosition);
            frame->Raise();
            sim.MouseMove(frame->ClientToScreen(kFrameBody));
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
        case 3:
            if (!loops.menuOpen)
                return;
            QueueEnding(window, c->ending, fileUrl);
            report.Line("queued " + loops.Describe());
            ++step;
            return;
        case 4:
            if (++ticksQueued < kTicksWithRecordQueued)
                return;
            sim.Char(WXK_ESCAPE);
            ++step;
            return;
        default:
            driver.Stop();
        }
    });
    if (c->loop == Loop::Menu) {
        window->StartDownload();
        driver.Start(uitest::InputScript::kStepMs);
    }
    // As the application runs it: the last window deleted ends the loop.
    const int status = wxTheApp->OnRun();
    report.Line("ended " + std::to_string(status));
    return status;
}

const ChildEntry kNestedChild(kChildName, &RunNestedCase);

std::string OwnExecutable()
{
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

class NestedLoopTest : public ::testing::TestWithParam<Case>
{
  protected:
    void SetUp() override
    {
        if (!HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        server_.AddFile("/game/data.bin", TestServer::GenerateContent(kFileSize, 1));
        FaultSwitches stall;
        stall.stallAfterBytes = 1024;
        stall.stallDuringMs = kFileStallMs;
        server_.SetFaults("/game/data.bin", stall);
        server_.AddFile(kNewsPath, "<html><body>news</body></html>", "text/html");
        FaultSwitches slowNews;
        slowNews.stallBeforeMs = kNewsStallMs;
        server_.SetFaults(kNewsPath, slowNews);
        fs::create_directories(temp_.File("work"));
        fs::create_directories(temp_.File("install"));
        // The "execute" target: a program that only says it ran.
        const std::string setup = temp_.File("install/setup.sh");
        WriteFile(setup, "#!/bin/sh\ntouch \"$(dirname \"$0\")/setup.ran\"\n");
        fs::permissions(setup, fs::perms::owner_all);
    }

    // Runs the case in a child; its report, or a failure when it did not end.
    std::string RunChild(const Case& c, int* status)
    {
        const bool withNews = c.loop == Loop::StartPage;
        WriteFile(temp_.File("docs/config.xml"),
                  Config(server_.Url("/game/data.bin"), withNews ? server_.Url(kNewsPath) : ""));
        WriteFile(temp_.File("docs/lang.xml"), kLanguage);
        std::map<std::string, std::string> environment = CurrentEnvironment();
        environment[ChildEntry::kVariable] = kChildName;
        environment[kCaseVariable] = c.name;
        environment[kFolderVariable] = temp_.Path();
        ChildProcess child;
        EXPECT_TRUE(child.Start({OwnExecutable()}, environment, temp_.File("child.log")));
        const bool ended = child.WaitForExit(kChildTimeoutMs);
        EXPECT_TRUE(ended) << "the program never ended\n" << ReadFile(temp_.File("child.log"));
        *status = child.ExitStatus();
        return ReadFile(temp_.File("report.txt"));
    }

    TempDir temp_;
    TestServer server_;
};

// The record waits for the loop's end: the box or the installation comes only once the menu is
// gone or the window is shown, and the program then ends with the outcome's status.
TEST_P(NestedLoopTest, AJobEndingRecordIsHandledAfterTheLoopAndTheProgramEnds)
{
    const Case& c = GetParam();
    // The start page needs the toolkit's web engine, which scripts/install-deps.sh installs.
    ASSERT_TRUE(c.loop != Loop::StartPage || wxWebView::IsBackendAvailable(wxWebViewBackendDefault))
        << "no web engine: run scripts/install-deps.sh to install the toolkit's web view";
    int status = -1;
    const std::string report = RunChild(c, &status);
    const std::string log = "\nreport:\n" + report + "child log:\n" + ReadFile(temp_.File("child.log"));

    const std::string queued =
        c.loop == Loop::Menu ? "queued menu-open=1 show-returned=1" : "queued menu-open=0 show-returned=0";
    const std::string handled = c.ending == Ending::Complete
                                    ? "install menu-open=0 show-returned=1"
                                    : "box menu-open=0 show-returned=1 the download failed";
    const size_t queuedAt = report.find(queued);
    const size_t handledAt = report.find(handled);
    ASSERT_NE(queuedAt, std::string::npos) << "the record was never queued inside the loop" << log;
    ASSERT_NE(handledAt, std::string::npos) << "the record was handled inside the loop, or never" << log;
    EXPECT_LT(queuedAt, handledAt) << log;
    if (c.loop == Loop::StartPage) {
        EXPECT_NE(report.find("page menu-open=0 show-returned=0"), std::string::npos)
            << "the window was shown before its start page had loaded" << log;
    }
    EXPECT_NE(report.find("ended " + std::to_string(c.exitStatus)), std::string::npos) << log;
    EXPECT_EQ(status, c.exitStatus) << log;
    if (c.ending == Ending::Complete && c.loop == Loop::Menu) {
        EXPECT_TRUE(PumpUntil([&] { return fs::exists(temp_.File("install/setup.ran")); }, kTimeoutMs));
        EXPECT_FALSE(fs::exists(temp_.File("work/resumer.xml")));
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, NestedLoopTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
