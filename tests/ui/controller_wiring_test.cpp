// The controller's wiring from worker records to the window, and the steps after a completed
// download, fed through the controller's own event handlers. Progress on the taskbar is read
// from a private session bus; the folder opened at the end reaches a stand-in file manager that
// this program's private desktop names as the default for folders.
#include "app/Games.h"
#include "config/GameConfig.h"
#include "config/GameConfigLoader.h"
#include "config/MultiLang.h"
#include "download/DownloadWindow.h"
#include "download/ResumerInfo.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ColorGage.h"
#include "ui/ImageLabel.h"
#include "ui/RegularWindow.h"
#include "ui/WindowClass.h"

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include <csignal>
#include <iostream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Both before main(): the toolkit and GIO read these folders and the session bus once.
const uitest::PrivateHome privateHome;
// Every ControllerTest fails in SetUp while this bus reports an error. The taskbar checks read
// each progress update it collects through Updates() and WaitForUpdates().
PrivateBus sessionBus(true);

// The bound in milliseconds on every PumpUntil wait and every wait for bus updates. A wait that
// reaches it returns false, and the ASSERT or EXPECT around it fails.
const int kTimeoutMs = 30000;
// Scales the byte counts in the records. For example, 1000 * kKiB is 1,024,000 bytes, which the
// gauge shows as "1000.0 KB".
const uint64_t kKiB = 1024;

std::string DataHome()
{
    return privateHome.Path() + "/.local/share";
}
std::string ConfigHome()
{
    return privateHome.Path() + "/.config";
}

// Answers every message box with OK and records it.
class MessageBoxRecorder : public wxModalDialogHook
{
  public:
    // One entry per message box, kept in the order the boxes were shown.
    struct Shown
    {
        std::string message;
        std::string caption;
    };
    // Registering in the constructor sends every modal dialog shown while the fixture lives
    // through Enter. The destructor unregisters it.
    MessageBoxRecorder() { Register(); }
    ~MessageBoxRecorder() override { Unregister(); }
    std::vector<Shown> shown;

  protected:
    // Returning wxID_NONE lets a dialog that is not a message box show as usual. A message box is
    // recorded and ended at once with wxID_OK, so no test waits on a person.
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box)
            return wxID_NONE;
        shown.push_back({box->GetMessage().utf8_string(), box->GetTitle().utf8_string()});
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// Remembers what the installation steps asked of the profile, and the controller's state then.
class RecordingProfile : public Games
{
  public:
    explicit RecordingProfile(std::string configUrl) : configUrl_(std::move(configUrl)) {}
    wxString GetConfigUrl() const override { return configUrl_; }
    wxString GetInstallRoot() const override { return wxString(); }
    wxString GetLanguageUrl() const override { return wxString(); }
    // Records the call with its folder and the controller's state at that moment. The state is -1
    // if no window has been attached yet; the tests compare it with STATE_DOWNLOADED or
    // STATE_EXTRACTED.
    void MakeShortcuts(const GameConfig&, const wxString& folder) override
    {
        calls.push_back("shortcuts " + folder.utf8_string());
        stateAtInstall = window ? window->GetState() : -1;
    }
    void RegisterInstall(const GameConfig&, const wxString& folder) override
    {
        calls.push_back("register " + folder.utf8_string());
    }

    // Open sets this, so MakeShortcuts can read the state of the window under test.
    DownloadWindow* window = nullptr;
    std::vector<std::string> calls;
    // Stays -1 until MakeShortcuts runs. A second Open in the same test overwrites it only if
    // shortcuts are made again.
    int32_t stateAtInstall = -1;

  private:
    std::string configUrl_;
};

// Only the message ids that the controller's steps show. "check_running" becomes the heading of
// the box that names running programs.
const char* const kLanguage = R"(<?xml version="1.0" encoding="UTF-8"?>
<languages><lang code="en">
<msg id="S_UNCOMPRESSING">unpacking</msg>
<msg id="S_RESUME">files exist</msg>
<msg id="S_CANNOT_REMOVE">cannot remove</msg>
<msg id="check_running">Close these programs first:</msg>
</lang></languages>)";

class ControllerTest : public ::testing::Test
{
  protected:
    // A FAIL here stops the test before it runs. The install folder is created first, so programs
    // and archives can be written into it before Open.
    void SetUp() override
    {
        if (!HasDisplay())
            FAIL() << "no display: run under Xvfb (scripts/test.sh starts one)";
        if (!sessionBus.Error().empty())
            FAIL() << sessionBus.Error();
        fs::create_directories(InstallFolder());
    }
    // Runs only for a window whose end handler never fired. It swaps in a handler that just sets
    // the flag, then destroys the frame and the window.
    void TearDown() override
    {
        if (window_ && !ended_) {
            window_->SetEndHandler([this] { ended_ = true; });
            window_->GetVisibleFrame()->Destroy();
            window_->Destroy();
        }
    }

    // files: <file> elements; actions: <action> elements; installer: <installer> contents.
    void Load(const std::string& files, const std::string& actions, const std::string& installer)
    {
        // May be called twice in one test. Each call rewrites both documents, reloads the
        // language, replaces config_ with a fresh GameConfig and checks the resumer file again.
        std::ostringstream config;
        config << "<config><files>" << files << "</files><actions>" << actions << "</actions>"
               << "<window title=\"Test\" color=\"#202020\">"
               << "<ctrl id=\"download_file\">file</ctrl>"
               << "<ctrl id=\"progress_text\">#{downloaded} / #{total}</ctrl>"
               << "<ctrl id=\"download_rate\">#{speed}/s</ctrl>"
               << "<ctrl id=\"remaining_time\">%H:%M:%S</ctrl>"
               << "<ctrl id=\"download\">Download</ctrl><ctrl id=\"resume\">Resume</ctrl>"
               << "<ctrl id=\"pause\">Pause</ctrl><ctrl id=\"download_select\">Folder</ctrl>"
               << "</window>";
        // With no installer values the whole element is left out. That is the case in which no
        // shortcuts or registration are expected.
        if (!installer.empty())
            config << "<installer>" << installer << "</installer>";
        config << "</config>";
        WriteFile(temp_.File("docs/config.xml"), config.str());
        WriteFile(temp_.File("docs/lang.xml"), kLanguage);
        // Fixes the system language to en_US to match the file's single "en" section.
        MultiLang::SetSystemLanguageForTesting("en_US");
        lang_.Load(temp_.File("docs/lang.xml"));
        config_ = std::make_unique<GameConfig>();
        GameConfigLoader(temp_.File("docs/config.xml"), *config_, lang_).Load(0);
        resume_ = ResumerInfo::Check(temp_.File("work/resumer.xml"), config_->files);
    }

    DownloadWindow* Open()
    {
        // The resumer file lives in work/, so that folder must exist before the window gets its
        // path.
        fs::create_directories(temp_.File("work"));
        window_ =
            new DownloadWindow(&profile_, config_.get(), &resume_, &lang_, temp_.File("work/resumer.xml"));
        // Lets the profile read the controller's state when the installation steps call it.
        profile_.window = window_;
        // The end handler records the final state before destroying the frame and the window,
        // because after that window_ must not be touched.
        window_->SetEndHandler([this] {
            ended_ = true;
            stateAtEnd_ = window_->GetState();
            window_->GetVisibleFrame()->Destroy();
            window_->Destroy();
        });
        window_->SetUp(0);
        window_->ShowWindow();
        window_->SetInstallFolder(InstallFolder());
        return window_;
    }

    // A record delivered as a worker delivers it: a thread event for the controller.
    void Deliver(int id, const Status& record)
    {
        // ProcessEvent handles the event on this thread before returning. The labels can therefore
        // be checked straight after Deliver without pumping the loop.
        wxThreadEvent event(wxEVT_THREAD, id);
        event.SetPayload(record);
        window_->GetEventHandler()->ProcessEvent(event);
    }

    // The completion of a download whose files are in the install folder.
    void CompleteDownload()
    {
        // The steps after completion look for archives and programs in the download folder.
        // Pointing it at the install folder makes them find the files these tests wrote there.
        resume_.SetDownloadDir(InstallFolder());
        Status done(0, 0, 0, 0, 0, "", "");
        done.SetCode(STATUS_ENDED);
        Deliver(ID_DOWNLOAD_COMPLETE, done);
    }

    bool WaitForEnd()
    {
        // False when the end handler has not run within kTimeoutMs.
        return PumpUntil([this] { return ended_; }, kTimeoutMs);
    }

    std::string InstallFolder() const { return temp_.File("install"); }

    // A script in the install folder that writes its process id to <name>.pid once it runs;
    // `waitFor`: it ends only once that file exists.
    void WriteProgram(const std::string& name, const std::string& waitFor = "")
    {
        // The id is written to a .tmp file and then renamed. A .pid file therefore never appears
        // half written for WaitForFile or ReadFile. The names are relative, so the files land in
        // the program's working directory, and the tests look for them in the install folder.
        const std::string path = InstallFolder() + "/" + name;
        std::string script =
            "#!/bin/sh\necho $$ > '" + name + ".tmp'\nmv '" + name + ".tmp' '" + name + ".pid'\n";
        // Polls every 0.05 s for the other file, then touches <name>.done. That marker shows the
        // script outlived the program it waited for.
        if (!waitFor.empty())
            script += "until [ -e '" + waitFor + "' ]; do sleep 0.05; done\ntouch '" + name + ".done'\n";
        WriteFile(path, script);
    }
    bool WaitForFile(const std::string& name)
    {
        return PumpUntil([&] { return fs::exists(InstallFolder() + "/" + name); }, kTimeoutMs);
    }

    TempDir temp_;
    RecordingProfile profile_{"http://127.0.0.1:9/config.xml"};
    MultiLang lang_;
    std::unique_ptr<GameConfig> config_;
    ResumerInfo resume_;
    // Registered for the whole test, so any message box, expected or not, lands in shown.
    MessageBoxRecorder boxes_;
    DownloadWindow* window_ = nullptr;
    bool ended_ = false;
    // -1 until the end handler in Open has run.
    int32_t stateAtEnd_ = -1;
};

// Every record of both workers reaches the file label, the gauge, the speed and remaining-time
// labels and the taskbar, each from its own fields.
TEST_F(ControllerTest, StatusRecordsDriveTheLabelsTheGaugeAndTheTaskbar)
{
    Load("<file group=\"g\" url=\"http://127.0.0.1:9/game/data.bin\" hash=\"1024000\" id=\"data\"/>", "", "");
    Open();
    // Open may already have sent updates, so the expected counts are taken relative to this.
    const size_t updatesBefore = sessionBus.Updates().size();
    const std::string kSpeedUnset = "speed untouched";
    // A sentinel. The first record, a file start, must leave the speed label holding exactly this
    // text.
    window_->GetSpeedLabel()->SetText(kSpeedUnset);

    struct Case
    {
        int id;
        int32_t code;
        uint64_t total;
        uint64_t done;
        uint64_t speed;
        const char* url;
        const char* message;
        // expected
        const char* file;
        const char* gauge;
        int percent;
        std::string speedText;
        const char* remaining;
        double taskbar;
    };
    const char* kData = "http://127.0.0.1:9/game/data.bin";
    const char* kPack = "http://127.0.0.1:9/game/pack.zip?stamp=1";
    // The expected values follow from the fields. For example, 250 of 1000 KiB is 25 percent and
    // 0.25 on the taskbar, and 750 KiB left at 2 KiB/s is 375 s, shown as 00:06:15. In the third
    // case, 500 KiB left at 4 KiB/s gives 00:02:05, yet the speed still reads 2.0 KB/s. A zero
    // speed reads "Not available".
    const Case cases[] = {
        {ID_DOWNLOAD_STATUS, STATUS_FILE_START, 1000 * kKiB, 0, 0, kData, "", "data.bin", "0 / 1000.0 KB", 0,
         kSpeedUnset, "", 0.0},
        {ID_DOWNLOAD_STATUS, STATUS_PROGRESS, 1000 * kKiB, 250 * kKiB, 2 * kKiB, kData, "", "data.bin",
         "250.0 KB / 1000.0 KB", 25, "2.0 KB/s", "00:06:15", 0.25},
        // A progress record with a message leaves the speed as it was.
        {ID_DOWNLOAD_STATUS, STATUS_PROGRESS, 1000 * kKiB, 500 * kKiB, 4 * kKiB, kData, "resumed", "data.bin",
         "500.0 KB / 1000.0 KB", 50, "2.0 KB/s", "00:02:05", 0.5},
        {ID_DOWNLOAD_STATUS, STATUS_FILE_DONE, 1000 * kKiB, 1000 * kKiB, 4 * kKiB, kPack, "", "pack.zip",
         "1000.0 KB / 1000.0 KB", 100, "2.0 KB/s", "", 1.0},
        // Extraction: the file label shows the message and the speed is emptied.
        {ID_UNCOMPRESS_STATUS, STATUS_UNCOMPRESS_PROGRESS, 4 * kKiB, 1 * kKiB, 0, "", "unpacking pack.zip",
         "unpacking pack.zip", "1.0 KB / 4.0 KB", 25, "", "", 0.25},
        {ID_UNCOMPRESS_ENDED, STATUS_UNCOMPRESS_ENDED, 4 * kKiB, 3 * kKiB, 1 * kKiB, kPack, "pack.zip done",
         "pack.zip done", "3.0 KB / 4.0 KB", 75, "", "00:00:01", 0.75},
        {ID_DOWNLOAD_STATUS, STATUS_PROGRESS, 2048 * kKiB, 0, 0, kData, "", "data.bin", "0 / 2.0 MB", 0,
         "Not available/s", "", 0.0},
        {ID_DOWNLOAD_ENDED, STATUS_PAUSED, 2048 * kKiB, 1024 * kKiB, 0, kPack, "", "pack.zip",
         "1.0 MB / 2.0 MB", 50, "Not available/s", "", 0.5},
    };
    // Each record must add exactly one bus update, so the wait is for updatesBefore plus the
    // records sent so far.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gauge) + " code " + std::to_string(c.code));
        Status record(c.total, c.done, c.speed, 0, 0, c.url, "g");
        record.SetCode(c.code);
        record.SetMessage(c.message);
        Deliver(c.id, record);
        EXPECT_EQ(window_->GetFileLabel()->GetText(), c.file);
        EXPECT_EQ(window_->GetGauge()->GetText(), c.gauge);
        EXPECT_EQ(window_->GetGauge()->GetValue(), c.percent);
        EXPECT_EQ(window_->GetSpeedLabel()->GetText(), c.speedText);
        EXPECT_EQ(window_->GetRemainingLabel()->GetText(), c.remaining);
        ++sent;
        ASSERT_TRUE(sessionBus.WaitForUpdates(updatesBefore + sent, kTimeoutMs));
        // Only the newest update is checked. It must carry this record's fraction, be visible and
        // name the program's desktop entry.
        const PrivateBus::Update& update = sessionBus.Updates().back();
        EXPECT_DOUBLE_EQ(update.progress, c.taskbar);
        EXPECT_TRUE(update.visible);
        EXPECT_EQ(update.uri, "application://" + WindowClass::ProgramName().utf8_string() + ".desktop");
    }
    EXPECT_TRUE(boxes_.shown.empty());
}

// Configurations without archives, without programs or without installer values, and with two
// programs.
TEST_F(ControllerTest, WithoutArchivesTheInstallationFollowsTheDownloadAtOnce)
{
    // A DisplayName among the installer values is what makes the controller call MakeShortcuts and
    // RegisterInstall, in that order.
    const std::string installer = "<ctrl id=\"DisplayName\">TestGame</ctrl>";
    WriteProgram("setup.sh");
    Load("", "<action type=\"execute\" target=\"setup.sh\"/>", installer);
    Open();
    CompleteDownload();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(profile_.stateAtInstall, DownloadWindow::STATE_DOWNLOADED);
    EXPECT_EQ(profile_.calls,
              (std::vector<std::string>{"shortcuts " + InstallFolder(), "register " + InstallFolder()}));
    EXPECT_TRUE(WaitForFile("setup.sh.pid"));

    // With an archive the same steps come after the extraction.
    ended_ = false;
    profile_.calls.clear();
    fs::remove(InstallFolder() + "/setup.sh.pid");
    {
        ZipWriter zip(InstallFolder() + "/pack.zip");
        zip.Add("maps/one.txt", "first map");
    }
    Load("",
         "<action type=\"uncompress\" target=\"pack.zip\"/><action type=\"execute\" target=\"setup.sh\"/>",
         installer);
    Open();
    CompleteDownload();
    // Straight after completion the extraction is still running, so the installation steps have
    // not been called yet.
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_EXTRACTING);
    EXPECT_TRUE(profile_.calls.empty());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(profile_.stateAtInstall, DownloadWindow::STATE_EXTRACTED);
    EXPECT_EQ(ReadFile(InstallFolder() + "/maps/one.txt"), "first map");
    EXPECT_TRUE(WaitForFile("setup.sh.pid"));
}

TEST_F(ControllerTest, WithoutProgramsTheInstallFolderIsOpened)
{
    // The private desktop's default application for folders writes what it was given.
    const std::string opened = temp_.File("opened.txt");
    const std::string opener = temp_.File("file-manager.sh");
    WriteFile(opener,
              "#!/bin/sh\necho \"$1\" > '" + opened + ".tmp'\nmv '" + opened + ".tmp' '" + opened + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    WriteFile(DataHome() + "/applications/brisko-test-files.desktop",
              "[Desktop Entry]\nType=Application\nName=Files\nExec=" + opener +
                  " %u\nMimeType=inode/directory;\n");
    WriteFile(ConfigHome() + "/mimeapps.list",
              "[Default Applications]\ninode/directory=brisko-test-files.desktop\n");

    // The only action is of type "install", not "execute", so no program is started and the folder
    // is opened instead.
    Load("", "<action type=\"install\" target=\"setup.sh\"/>", "<ctrl id=\"DisplayName\">TestGame</ctrl>");
    Open();
    CompleteDownload();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(opened); }, kTimeoutMs));
    const std::string uri = ReadFile(opened);
    // The opener may pass either a file URI or a plain path for %u, so both forms are accepted.
    EXPECT_TRUE(uri == "file://" + InstallFolder() + "\n" || uri == InstallFolder() + "\n") << uri;
}

TEST_F(ControllerTest, WithoutInstallerValuesProgramsStillStartWithoutShortcutsOrRegistration)
{
    WriteProgram("setup.sh");
    Load("", "<action type=\"execute\" target=\"setup.sh\"/>", "");
    Open();
    CompleteDownload();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(profile_.calls.empty());
    EXPECT_TRUE(WaitForFile("setup.sh.pid"));
}

TEST_F(ControllerTest, TwoProgramsStartInActionOrderWithoutWaitingForTheFirst)
{
    // The first ends only after the second has run: waiting for it would never end.
    WriteProgram("first.sh", "second.sh.pid");
    WriteProgram("second.sh");
    Load("",
         "<action type=\"execute\" target=\"first.sh\"/><action type=\"execute\" target=\"sub\\second.sh\"/>",
         "");
    Open();
    CompleteDownload();
    ASSERT_TRUE(WaitForEnd());
    // The .done file exists only once the first program has seen the second one's id. This shows
    // both ran at the same time.
    ASSERT_TRUE(WaitForFile("first.sh.done"));
    // Processes started later get higher process ids.
    EXPECT_LT(std::stol(ReadFile(InstallFolder() + "/first.sh.pid")),
              std::stol(ReadFile(InstallFolder() + "/second.sh.pid")));
}

// The files are sized while the window's loop keeps turning: a stop while every length query
// waits for its answer ends the sizing within a second, and the window then closes without a
// download.
TEST_F(ControllerTest, StopDuringSizingEndsItAtOnce)
{
    // Each length query is held ten minutes before any answer, so every query is still waiting
    // when the stop comes.
    const int kHeldMs = 600000;
    const size_t kFiles = 20;
    const long kStopBoundMs = 1000;
    const int kPollMs = 10;
    TestServer server;
    FaultSwitches held;
    held.stallBeforeMs = kHeldMs;
    std::string files;
    for (size_t i = 0; i < kFiles; ++i) {
        const std::string path = "/game/f" + std::to_string(i);
        server.AddFile(path, TestServer::GenerateContent(kKiB, static_cast<uint32_t>(i)));
        server.SetFaults(path, held);
        files += "<file group=\"g\" url=\"" + server.Url(path) + "\" hash=\"1024\" id=\"f" + std::to_string(i) +
                 "\"/>";
    }
    Load(files, "", "");
    Open();
    wxStopWatch sinceStop;
    bool stopped = false;
    wxTimer poll;
    // Fires inside StartDownload's own wait. It stops once, as soon as the server has seen any
    // request.
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (stopped || server.Requests().empty())
            return;
        stopped = true;
        sinceStop.Start();
        window_->Stop(false);
    });
    poll.Start(kPollMs);
    window_->StartDownload();
    // StartDownload returns only once the sizing has ended, so this is the time from the stop to
    // the end of the sizing.
    const long took = sinceStop.Time();
    poll.Stop();
    ASSERT_TRUE(stopped);
    std::cout << "sizing ended " << took << " ms after the stop\n";
    EXPECT_LT(took, kStopBoundMs);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(stateAtEnd_, DownloadWindow::STATE_EXITING);
    // Only HEAD requests were made, which shows no file was fetched after the stop.
    for (const RecordedRequest& request : server.Requests())
        EXPECT_EQ(request.method, "HEAD") << request.path;
}

// With installer values, files already in the folder are deleted without a question, unless one
// of them is a running program: then the program ends after naming it.
class ExistingFilesTest : public ControllerTest
{
  protected:
    // Serves a 4096-byte data file and a tool that is also the one "execute" action. The
    // DisplayName turns on the handling of files already in the folder.
    void LoadServedGame()
    {
        server_.AddFile("/game/data.bin", content_);
        server_.AddFile("/game/tool", "#!/bin/sh\nexit 0\n");
        const std::string base = server_.BaseUrl() + "/game/";
        Load("<file group=\"g\" url=\"" + base +
                 "data.bin\" hash=\"4096\" id=\"data\"/>"
                 "<file group=\"g\" url=\"" +
                 base + "tool\" hash=\"4\" id=\"tool\"/>",
             "<action type=\"execute\" target=\"tool\"/>", "<ctrl id=\"DisplayName\">TestGame</ctrl>");
    }
    TestServer server_;
    std::string content_ = TestServer::GenerateContent(4096, 3);
};

TEST_F(ExistingFilesTest, FilesAreRemovedWithoutAskingAndFetchedWhole)
{
    // A 1000-byte stale copy. It must be replaced by the whole 4096 bytes, served from the start
    // rather than resumed.
    WriteFile(InstallFolder() + "/data.bin", std::string(1000, 'x'));
    LoadServedGame();
    Open();
    window_->StartDownload();
    EXPECT_TRUE(boxes_.shown.empty());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), content_);
    EXPECT_EQ(server_.BytesServed("/game/data.bin"), content_.size());
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ExistingFilesTest, RunningDownloadedProgramEndsTheProgramAfterNamingIt)
{
    WriteFile(InstallFolder() + "/data.bin", std::string(1000, 'x'));
    // A copy of sleep, running under the name of a file the game downloads, is the running program
    // the check must find.
    fs::copy_file("/bin/sleep", InstallFolder() + "/tool");
    ChildProcess running;
    ASSERT_TRUE(running.Start({InstallFolder() + "/tool", "60"}, CurrentEnvironment()));
    LoadServedGame();
    Open();
    window_->StartDownload();
    // The check and the end both happen inside StartDownload, so no pumping is needed.
    ASSERT_TRUE(ended_);
    EXPECT_EQ(stateAtEnd_, DownloadWindow::STATE_EXITING);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].message, "Close these programs first:\n\ntool");
    EXPECT_EQ(boxes_.shown[0].caption, "Error");
    // The program ends before any download: the data file was never requested and the stale copy
    // is left as it was.
    EXPECT_EQ(server_.RequestCount("/game/data.bin"), 0u);
    EXPECT_EQ(fs::file_size(InstallFolder() + "/data.bin"), 1000u);
    running.Kill(SIGKILL);
}

} // namespace
