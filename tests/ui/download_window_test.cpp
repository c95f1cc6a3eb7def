// The download controller driven as a player would drive it, in-process under a display, against
// the loopback test server. Message boxes are answered through the toolkit's modal-dialog hook.
#include "seed/SeedReporter.h"
#include "tests/ui/DownloadWindowFixture.h"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace downloadwindowtest;

namespace {

TEST_F(DownloadWindowTest, FreshDownloadInstallsAndEnds)
{
    LoadDocuments(true);
    OpenWindow();
    EXPECT_EQ(window_->GetInstallFolder(), wxString(temp_.File("Games") + "/TestGame"));
    window_->SetInstallFolder(InstallFolder());
    window_->StartDownload();
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_DOWNLOADING);
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    EXPECT_EQ(ReadFile(InstallFolder() + "/maps/deep/two.txt"), "second map");
    EXPECT_FALSE(fs::exists(InstallFolder() + "/pack.zip"));
    EXPECT_EQ(profile_.shortcutsFolder, InstallFolder());
    EXPECT_EQ(profile_.registeredFolder, InstallFolder());
    EXPECT_FALSE(fs::exists(ResumePath()));
    // The started script runs detached; wait for what it writes.
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(InstallFolder() + "/marker.txt"); }, kJobTimeoutMs));
    EXPECT_TRUE(boxes_.shown.empty());
}

// An extraction that fails (here a folder stands where the archive has a file) is no install:
// the error box, no program started, nothing registered, a failed exit status; the archive and
// the resume record stay, so that the next start extracts without fetching anything again.
TEST_F(DownloadWindowTest, FailedExtractionKeepsTheDownloadForTheNextStart)
{
    const std::string blocker = InstallFolder() + "/maps/one.txt/in the way.txt";
    WriteFile(blocker, "a folder where the archive has a file");
    LoadDocuments(true);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    window_->StartDownload();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(exitStatus_, DownloadWindow::kFailedInstallExitStatus);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].message, "download failed");
    EXPECT_EQ(ReadFile(InstallFolder() + "/pack.zip"), ReadFile(temp_.File("src/pack.zip")));
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    EXPECT_TRUE(profile_.shortcutsFolder.empty());
    EXPECT_TRUE(profile_.registeredFolder.empty());
    EXPECT_FALSE(fs::exists(InstallFolder() + "/marker.txt"));
    ASSERT_TRUE(fs::exists(ResumePath()));

    // The next start, with the folder out of the way.
    fs::remove_all(InstallFolder() + "/maps/one.txt");
    const auto gets = [this] {
        size_t count = 0;
        for (const RecordedRequest& request : server_.Requests())
            if (request.method == "GET" && request.path.rfind("/game/", 0) == 0)
                ++count;
        return count;
    };
    const size_t getsBefore = gets();
    resume_ = ResumerInfo::Check(ResumePath(), config_->files);
    ASSERT_TRUE(resume_.valid);
    OpenWindow();
    window_->ResumeJob();
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(exitStatus_, 0);
    EXPECT_EQ(gets(), getsBefore);
    EXPECT_EQ(ReadFile(InstallFolder() + "/maps/one.txt"), "first map");
    EXPECT_FALSE(fs::exists(InstallFolder() + "/pack.zip"));
    EXPECT_EQ(profile_.registeredFolder, InstallFolder());
    EXPECT_FALSE(fs::exists(ResumePath()));
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(InstallFolder() + "/marker.txt"); }, kJobTimeoutMs));
    EXPECT_EQ(boxes_.shown.size(), 1u);
}

TEST_F(DownloadWindowTest, PauseAndResumeFinishTheDownload)
{
    LoadDocuments(false);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    window_->PauseJob();
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_PAUSED);
    EXPECT_FALSE(window_->GetPauseButton()->IsShown());
    EXPECT_TRUE(window_->GetResumeButton()->IsShown());
    window_->ResumeJob();
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_RESUMED);
    EXPECT_TRUE(window_->GetPauseButton()->IsShown());
    ReleaseBigFile();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    EXPECT_FALSE(fs::exists(ResumePath()));
}

// The worker draws every byte from the window's own limiter, the one the speed menu changes.
TEST_F(DownloadWindowTest, TheDownloadWorkerDrawsOnTheWindowsSpeedLimiter)
{
    const uint64_t kCap = 50 * 1024 * 1024;
    LoadDocuments(false);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    // Held from before the choice: a choice must change this limiter, not put another in its place.
    const std::shared_ptr<SpeedLimiter> limiter = window_->GetSpeedLimiter();
    // Far above what the job needs, so it is not slowed; the choice is kept next to the record.
    window_->ChooseSpeedLimit(kCap);
    EXPECT_EQ(limiter->Limit(), kCap);
    DownloadSettings saved(DownloadSettings::PathNextTo(ResumePath()));
    saved.Load();
    EXPECT_EQ(saved.GetSpeedLimit(), kCap);
    window_->StartDownload();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    // A limiter measures only the bytes a worker took from it.
    EXPECT_TRUE(PumpUntil([&] { return limiter->RecentRate() > 0; }, kJobTimeoutMs));
}

TEST_F(DownloadWindowTest, CancelOnTheStopQuestionKeepsDownloading)
{
    LoadDocuments(false);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    boxes_.Queue(wxID_CANCEL);
    window_->Stop(false);
    EXPECT_TRUE(boxes_.Saw("stop?"));
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_DOWNLOADING);
    ReleaseBigFile();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
}

TEST_F(DownloadWindowTest, StopAndKeepThenResumeFetchesOnlyTheMissingBytes)
{
    LoadDocuments(false);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    boxes_.Queue(wxID_YES);
    window_->Stop(false);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(boxes_.Saw("shortcut made"));
    ASSERT_TRUE(fs::exists(ResumePath()));
    const uint64_t kept = fs::file_size(InstallFolder() + "/data.bin");
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, kBigSize);
    EXPECT_TRUE(fs::exists(temp_.File("home/Desktop/Continue Test.desktop")));

    // The next run finds the record, shows the resume button and asks nothing.
    ReleaseBigFile();
    server_.ClearRecords();
    boxes_.shown.clear();
    resume_ = ResumerInfo::Check(ResumePath(), config_->files);
    ASSERT_TRUE(resume_.valid);
    OpenWindow();
    EXPECT_EQ(window_->GetInstallFolder(), wxString(InstallFolder()));
    EXPECT_FALSE(window_->GetStartButton()->IsShown());
    EXPECT_TRUE(window_->GetResumeButton()->IsShown());
    EXPECT_TRUE(window_->GetFolderButton()->IsDisabled());
    window_->ResumeJob();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    EXPECT_EQ(server_.BytesServed("/game/data.bin"), kBigSize - kept);
    EXPECT_FALSE(fs::exists(ResumePath()));
}

TEST_F(DownloadWindowTest, StopAndDiscardDeletesFilesAndRecord)
{
    LoadDocuments(false);
    WriteFile(ResumePath(), "stale");
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    boxes_.Queue(wxID_NO);
    window_->Stop(false);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_FALSE(fs::exists(InstallFolder() + "/data.bin"));
    EXPECT_FALSE(fs::exists(ResumePath()));
}

TEST_F(DownloadWindowTest, ServerFailureShowsTheErrorAndKeepsTheRecord)
{
    // Every transfer of this file breaks off early, so its three attempts fail with the network up.
    server_.AddFile("/game/flaky.bin", TestServer::GenerateContent(kBigSize, 9));
    FaultSwitches drop;
    drop.dropAfterBytes = 32 * 1024;
    server_.SetFaults("/game/flaky.bin", drop);
    LoadDocuments(false, "<file group=\"g\" url=\"" + server_.BaseUrl() + "/game/flaky.bin\" hash=\"10\" id=\"f\"/>");
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    window_->StartDownload();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(boxes_.Saw("download failed"));
    EXPECT_EQ(exitStatus_, DownloadWindow::kFailedInstallExitStatus) << "the game is not installed";
    EXPECT_TRUE(fs::exists(ResumePath()));
    EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
    ResumerInfo again = ResumerInfo::Check(ResumePath(), config_->files);
    EXPECT_TRUE(again.valid);
}

TEST_F(DownloadWindowTest, ExistingFilesQuestion)
{
    struct Case {
        int answer;
        bool started;
        bool fileKept;
    };
    for (const Case& c : {Case{wxID_YES, true, true}, Case{wxID_NO, true, false}, Case{wxID_CANCEL, false, true}}) {
        LoadDocuments(false);
        WriteFile(InstallFolder() + "/data.bin", bigContent_.substr(0, 1000));
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        server_.ClearRecords();
        boxes_.shown.clear();
        boxes_.Queue(c.answer);
        window_->StartDownload();
        EXPECT_TRUE(boxes_.Saw("files exist"));
        EXPECT_EQ(window_->GetState() == DownloadWindow::STATE_DOWNLOADING, c.started) << c.answer;
        if (c.started) {
            ASSERT_TRUE(WaitForEnd());
            EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
            const uint64_t kept = c.fileKept ? 1000 : 0;
            EXPECT_EQ(server_.BytesServed("/game/data.bin"), kBigSize - kept) << c.answer;
        } else {
            EXPECT_EQ(fs::file_size(InstallFolder() + "/data.bin"), 1000u);
            window_->GetVisibleFrame()->Close();
            ASSERT_TRUE(WaitForEnd());
        }
        ASSERT_TRUE(RemoveInstallFolder(c.started));
    }
}

TEST_F(DownloadWindowTest, FolderChecksRefuseBeforeAnyDownload)
{
    LoadDocuments(false);
    OpenWindow();
    window_->SetInstallFolder("");
    window_->StartDownload();
    EXPECT_TRUE(boxes_.Saw("cannot make folder"));
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_IDLE);

    // A folder below a plain file cannot be created.
    WriteFile(temp_.File("plainfile"), "x");
    window_->SetInstallFolder(temp_.File("plainfile/sub"));
    boxes_.shown.clear();
    window_->StartDownload();
    EXPECT_TRUE(boxes_.Saw("cannot make folder"));
    EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_IDLE);
    EXPECT_EQ(server_.RequestCount("/game/data.bin"), 0u);
    window_->GetVisibleFrame()->Close();
    ASSERT_TRUE(WaitForEnd());
}

TEST_F(DownloadWindowTest, NotEnoughDiskSpaceRefusesAndCloses)
{
    LoadDocuments(false);
    FaultSwitches huge;
    huge.announceLength = int64_t(1) << 50;
    server_.SetFaults("/game/data.bin", huge);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    window_->StartDownload();
    EXPECT_TRUE(boxes_.Saw("disk full"));
    ASSERT_TRUE(WaitForEnd());
    for (const RecordedRequest& request : server_.RequestsFor("/game/data.bin"))
        EXPECT_NE(request.method, "GET");
}

// Reports must never stop or fail a download: a collector that answers after the posts' time-outs,
// and one that refuses connections.
TEST_F(DownloadWindowTest, CollectorTroubleNeverStopsTheDownload)
{
    const int kCollectorDelayMs = 10000;
    for (bool refused : {false, true}) {
        TestServer collectorServer;
        FakeCollector collector(collectorServer);
        collector.SetDelay(FakeCollector::kReportPath, kCollectorDelayMs);
        collector.SetDelay(FakeCollector::kKeyPath, kCollectorDelayMs);
        if (refused)
            collectorServer.Stop();
        reportUrl_ = collector.ReportUrl();
        const std::string seeds = "<seeds><seed type=\"getseedkey\" url=\"" + collector.KeyUrl() +
                                  "\"/><seed type=\"poststart\" url=\"" + collector.ReportUrl() + "\"/></seeds>";
        LoadDocuments(false, "", seeds);
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        window_->StartDownload();
        EXPECT_EQ(window_->GetState(), DownloadWindow::STATE_DOWNLOADING) << refused;
        ASSERT_TRUE(WaitForEnd()) << refused;
        EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_) << refused;
        EXPECT_TRUE(boxes_.shown.empty()) << refused;
        if (!refused) {
            // The requests reached the slow collector; the download did not wait for their answers.
            EXPECT_GT(collectorServer.RequestCount(FakeCollector::kKeyPath), 0u);
            EXPECT_GT(collectorServer.RequestCount(FakeCollector::kReportPath), 0u);
        }
        ASSERT_TRUE(RemoveInstallFolder(true));
    }
}

// A kept stop with a worker running and a collector that accepts and never answers: the window
// keeps painting and handling timers while the workers and reports wind down, what a rerun needs
// is on disk before the wind-down ends, and the program is gone within seconds.
TEST_F(DownloadWindowTest, AKeptStopWindsDownWithTheWindowAliveAndTheRecordWrittenFirst)
{
    StubbornServer collector(StubbornServer::SILENT);
    StubbornServer keys(StubbornServer::SILENT);
    // Registration succeeds, so every later report goes out and meets the silence.
    collector.AnswerFirst(FakeCollector::Encode(FakeCollector::RegistrationReply("0", "SEQ-1")));
    reportUrl_ = collector.Url("/report");
    LoadDocuments(false, "", "<seeds><seed type=\"getseedkey\" url=\"" + keys.Url("/key") + "\"/></seeds>");
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    // The registration was answered and the start report hangs.
    ASSERT_TRUE(PumpUntil([&] { return collector.Requests() >= 2; }, kJobTimeoutMs));
    ASSERT_FALSE(ended_);

    using Clock = std::chrono::steady_clock;
    const std::string shortcut = temp_.File("home/Desktop/Continue Test.desktop");
    Clock::time_point lastTick;
    double longestGapMs = 0;
    bool recordedWhileWinding = false;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        if (lastTick != Clock::time_point())
            longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
        if (!ended_ && window_->IsWindingDown() && fs::exists(ResumePath()) && fs::exists(shortcut))
            recordedWhileWinding = true;
    });
    const int kTickMs = 20;
    boxes_.Queue(wxID_YES);
    boxes_.whileOpen = [&](const MessageBoxAnswerer::Shown& box) {
        if (box.message != "stop?")
            return;
        lastTick = Clock::now();
        ticker.Start(kTickMs);
    };
    const Clock::time_point stopped = Clock::now();
    window_->Stop(false);
    ASSERT_TRUE(PumpUntil([&] { return ended_; }, 5000));
    ticker.Stop();
    // A wind-down that handled no timer at all shows as one long gap up to its end.
    longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(Clock::now() - lastTick).count());
    const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    EXPECT_LT(seconds, 5.0);
    // A loop that waits for the silent collector stays blocked for the whole wind-down
    // (SeedReporter::kWindDownMs); a loaded machine delays a timer by far less.
    const double kBlockedLoopMs = SeedReporter::kWindDownMs / 3.0;
    EXPECT_LT(longestGapMs, kBlockedLoopMs);
    EXPECT_TRUE(recordedWhileWinding);
    ASSERT_TRUE(fs::exists(ResumePath()));
    // The record written after the wind-down matches the file: a rerun fetches only the rest.
    ResumerInfo again = ResumerInfo::Check(ResumePath(), config_->files);
    ASSERT_TRUE(again.valid);
    const ResumeFile* data = again.FindByUrl(server_.Url("/game/data.bin"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->downloadedSize, fs::file_size(InstallFolder() + "/data.bin"));
}

// A close request that does not come from the close button (Alt+F4, a dock, the task bar) is
// handled like the close button in every state.
TEST_F(DownloadWindowTest, CloseRequestsFromTheWindowManagerAskLikeTheCloseButton)
{
    struct Case {
        const char* name;
        bool pause;  // pause first (state 2)
        bool resume; // then resume (state 5)
        int answer;
        int32_t stateAfter; // when the run goes on
    };
    const Case cases[] = {
        {"downloading, cancel", false, false, wxID_CANCEL, DownloadWindow::STATE_DOWNLOADING},
        {"paused, keep", true, false, wxID_YES, -1},
        {"resumed, keep", true, true, wxID_YES, -1},
        {"resumed, cancel", true, true, wxID_CANCEL, DownloadWindow::STATE_RESUMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadDocuments(false);
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        SlowDownBigFile();
        window_->StartDownload();
        ASSERT_TRUE(WaitForBigFileStarted());
        if (c.pause)
            window_->PauseJob();
        if (c.resume)
            window_->ResumeJob();
        boxes_.shown.clear();
        boxes_.Queue(c.answer);
        window_->GetVisibleFrame()->Close();
        ASSERT_TRUE(PumpUntil([&] { return boxes_.Saw("stop?"); }, kJobTimeoutMs));
        if (c.answer == wxID_CANCEL) {
            EXPECT_EQ(window_->GetState(), c.stateAfter);
            ReleaseBigFile();
            ASSERT_TRUE(WaitForEnd());
            EXPECT_EQ(ReadFile(InstallFolder() + "/data.bin"), bigContent_);
            EXPECT_FALSE(fs::exists(ResumePath()));
        } else {
            ASSERT_TRUE(WaitForEnd());
            EXPECT_TRUE(boxes_.Saw("shortcut made"));
            EXPECT_TRUE(fs::exists(ResumePath()));
            EXPECT_LT(fs::file_size(InstallFolder() + "/data.bin"), kBigSize);
        }
        ASSERT_TRUE(RemoveInstallFolder(c.answer == wxID_CANCEL));
        fs::remove(ResumePath());
        server_.ClearFaults("/game/data.bin");
    }
}

// The job ends while the stop question is open. Whatever the answer, the end state is one of:
// installed with no resume record and no "continue" shortcut, or kept and resumable.
TEST_F(DownloadWindowTest, TheJobEndingUnderTheStopQuestionLeavesOneConsistentState)
{
    const std::string shortcut = temp_.File("home/Desktop/Continue Test.desktop");
    const int kQuestionMs = 3000;
    // The player reads the question while the event loop runs, long enough for this small game
    // to finish if nothing held it.
    for (int answer : {wxID_YES, wxID_NO}) {
        SCOPED_TRACE(answer == wxID_YES ? "keep" : "discard");
        LoadDocuments(true);
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        window_->StartDownload();
        boxes_.shown.clear();
        boxes_.Queue(answer);
        boxes_.whileOpen = [&](const MessageBoxAnswerer::Shown& box) {
            if (box.message == "stop?")
                PumpUntil([&] { return ended_; }, kQuestionMs);
        };
        window_->Stop(false);
        ASSERT_TRUE(WaitForEnd());
        boxes_.whileOpen = nullptr;
        const bool installed = !profile_.registeredFolder.empty();
        EXPECT_FALSE(installed);
        if (answer == wxID_YES) {
            EXPECT_TRUE(fs::exists(ResumePath()));
            EXPECT_TRUE(fs::exists(shortcut));
            EXPECT_TRUE(ResumerInfo::Check(ResumePath(), config_->files).valid);
        } else {
            EXPECT_FALSE(fs::exists(ResumePath()));
            EXPECT_FALSE(fs::exists(InstallFolder() + "/data.bin"));
        }
        fs::remove_all(InstallFolder());
        fs::remove(shortcut);
        profile_.registeredFolder.clear();
    }

    // Completion records already queued when the question opens are handled after the answer:
    // a finished download is kept and resumable; a finished extraction completes the install.
    struct Queued {
        int id;
        bool installed;
    };
    for (const Queued& q : {Queued{ID_DOWNLOAD_COMPLETE, false}, Queued{ID_UNCOMPRESS_COMPLETE, true}}) {
        SCOPED_TRACE(q.id == ID_DOWNLOAD_COMPLETE ? "download complete queued" : "extraction complete queued");
        LoadDocuments(true);
        OpenWindow();
        window_->SetInstallFolder(InstallFolder());
        SlowDownBigFile();
        window_->StartDownload();
        ASSERT_TRUE(WaitForBigFileStarted());
        auto* event = new wxThreadEvent(wxEVT_THREAD, q.id);
        event->SetPayload(Status());
        wxQueueEvent(window_, event);
        boxes_.shown.clear();
        boxes_.Queue(wxID_YES);
        boxes_.whileOpen = [&](const MessageBoxAnswerer::Shown& box) {
            if (box.message == "stop?")
                PumpUntil([] { return false; }, 200);
        };
        window_->Stop(false);
        ASSERT_TRUE(WaitForEnd());
        boxes_.whileOpen = nullptr;
        EXPECT_EQ(!profile_.registeredFolder.empty(), q.installed);
        EXPECT_EQ(fs::exists(ResumePath()), !q.installed);
        EXPECT_EQ(fs::exists(shortcut), !q.installed);
        ASSERT_TRUE(RemoveInstallFolder(q.installed));
        fs::remove(shortcut);
        fs::remove(ResumePath());
        profile_.registeredFolder.clear();
        server_.ClearFaults("/game/data.bin");
    }
}

// A close that cannot be refused (the session ends) keeps a running download without a
// question: the record matches the file and the "continue" shortcut is made. Another such close
// while the workers wind down changes nothing; an idle window just ends.
TEST_F(DownloadWindowTest, AForcedCloseKeepsARunningDownloadAndEndsAnIdleWindow)
{
    const std::string shortcut = temp_.File("home/Desktop/Continue Test.desktop");
    {
        SCOPED_TRACE("idle");
        LoadDocuments(false);
        OpenWindow();
        window_->ForceClose();
        ASSERT_TRUE(WaitForEnd());
        EXPECT_TRUE(boxes_.shown.empty());
        EXPECT_FALSE(fs::exists(ResumePath()));
        EXPECT_FALSE(fs::exists(shortcut));
    }

    SCOPED_TRACE("downloading");
    // A silent collector makes the wind-down wait for the reports' bound.
    StubbornServer collector(StubbornServer::SILENT);
    collector.AnswerFirst(FakeCollector::Encode(FakeCollector::RegistrationReply("0", "SEQ-1")));
    reportUrl_ = collector.Url("/report");
    LoadDocuments(false, "", "<seeds/>");
    OpenWindow();
    int ends = 0;
    bool endedUnderTheWindDown = false;
    window_->SetEndHandler([this, &ends, &endedUnderTheWindDown] {
        ++ends;
        endedUnderTheWindDown = endedUnderTheWindDown || window_->IsWindingDown();
        ended_ = true;
        window_->GetVisibleFrame()->Destroy();
        window_->Destroy();
    });
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    // The registration was answered and the start report hangs.
    ASSERT_TRUE(PumpUntil([&] { return collector.Requests() >= 2; }, kJobTimeoutMs));

    bool secondDuringWindDown = false;
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!ended_ && !secondDuringWindDown && window_->IsWindingDown()) {
            secondDuringWindDown = true;
            window_->ForceClose();
        }
    });
    const int kTickMs = 10;
    ticker.Start(kTickMs);
    window_->ForceClose();
    ASSERT_TRUE(WaitForEnd());
    ticker.Stop();
    EXPECT_TRUE(secondDuringWindDown);
    // Let a second end, were one queued, come through.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(ends, 1);
    // The first wind-down still waits for its workers: ending there would destroy it under them.
    EXPECT_FALSE(endedUnderTheWindDown);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_TRUE(fs::exists(shortcut));
    const ResumerInfo again = ResumerInfo::Check(ResumePath(), config_->files);
    ASSERT_TRUE(again.valid);
    const ResumeFile* data = again.FindByUrl(server_.Url("/game/data.bin"));
    ASSERT_NE(data, nullptr);
    EXPECT_GT(data->downloadedSize, 0u);
    EXPECT_EQ(data->downloadedSize, fs::file_size(InstallFolder() + "/data.bin"));
}

// A forced close while a box is open waits for the answer, since the code that asked still runs
// under the box; then it keeps the download as before.
TEST_F(DownloadWindowTest, AForcedCloseUnderAnOpenBoxFollowsTheAnswer)
{
    const std::string shortcut = temp_.File("home/Desktop/Continue Test.desktop");
    const int kReadingMs = 300;
    LoadDocuments(false);
    OpenWindow();
    window_->SetInstallFolder(InstallFolder());
    SlowDownBigFile();
    window_->StartDownload();
    ASSERT_TRUE(WaitForBigFileStarted());
    bool endedUnderTheBox = true;
    boxes_.Queue(wxID_CANCEL);
    boxes_.whileOpen = [&](const MessageBoxAnswerer::Shown& box) {
        if (box.message != "stop?")
            return;
        window_->ForceClose();
        PumpUntil([&] { return ended_; }, kReadingMs);
        // The worker keeps a record from its start; the forced stop's own mark is the shortcut.
        endedUnderTheBox = ended_ || fs::exists(shortcut);
    };
    window_->Stop(false);
    boxes_.whileOpen = nullptr;
    EXPECT_FALSE(endedUnderTheBox);
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].message, "stop?");
    EXPECT_TRUE(fs::exists(shortcut));
    const ResumerInfo again = ResumerInfo::Check(ResumePath(), config_->files);
    ASSERT_TRUE(again.valid);
    const ResumeFile* data = again.FindByUrl(server_.Url("/game/data.bin"));
    ASSERT_NE(data, nullptr);
    EXPECT_LT(data->downloadedSize, kBigSize);
    EXPECT_EQ(data->downloadedSize, fs::file_size(InstallFolder() + "/data.bin"));
}

TEST(DownloadWindowByteCount, ReadLikeTheConfigurationWritesThem)
{
    struct Case {
        const char* text;
        int64_t value;
    };
    for (const Case& c : {Case{"12abc", 12}, Case{"", 0}, Case{"  42", 42}, Case{"abc", 0}, Case{"-5", -5}})
        EXPECT_EQ(DownloadWindow::ReadByteCount(c.text), c.value) << c.text;
}

}  // namespace
