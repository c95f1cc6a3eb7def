/*
 * Runs the download worker against a local HTTP test server whose per-path switches can stall,
 * drop, refuse or reshape answers, then checks the files on disk, the Range and If-Range headers
 * the server saw, and the status records the worker sent. Each test fills a Job with items, starts
 * the worker through Threader, and pumps events until the complete or ended record arrives and the
 * shared slot is cleared. The slot pointer and critical section in Job are shared by the worker,
 * Threader and the test. The fixture's game points at a config file on the same server, and the
 * tests read fetches of that file as network probes.
 */
#include "app/Games.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/ResumeFile.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "tests/support/FakeGame.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::EventRecorder;
using testsupport::FaultSwitches;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::Sha256Hex;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteFile;

// Upper bound in milliseconds on every wait for the worker. As a stall length it keeps a transfer
// held until the test releases it or the job ends.
const int kJobMs = 30000;
const int kComplete = 0; // the code of the record sent with ID_DOWNLOAD_COMPLETE
// Served with a small body by the fixture so probes answer by default. Tests make it fail with 404
// to simulate a network that is down.
const char* const kConfigPath = "/config.xml";
// Recorded in place of a missing Range header, so a GET for the whole file without a range stays
// distinct from an explicit "bytes=0-N".
const char* const kNoRange = "(no range)";

using testsupport::FakeGame;

// Descriptors of this process that name a file inside `folder`.
size_t OpenFilesUnder(const std::string& folder)
{
    namespace fs = std::filesystem;
    // canonical resolves symlinks so the prefix matches the real paths that /proc/self/fd links
    // point to. The trailing slash keeps a sibling folder whose name starts the same from being
    // counted.
    const std::string prefix = fs::canonical(folder).string() + "/";
    size_t count = 0;
    // One error code is shared by both calls. read_symlink overwrites it per entry, so a
    // descriptor that closed between listing and reading fails only its own check and is skipped.
    std::error_code error;
    // Each entry is one open descriptor of this process. The descriptor the iteration holds on
    // /proc/self/fd points into /proc and never matches the prefix.
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.string().compare(0, prefix.size(), prefix) == 0)
            ++count;
    }
    // Zero when /proc/self/fd cannot be listed, since the iterator then starts at its end. The
    // callers that rely on this count are left out on Windows.
    return count;
}

// One run of the worker over its own items, with the window replaced by an event recorder.
class Job
{
  public:
    // game_ is not owned. It is only handed to the worker in Start.
    explicit Job(const Games* game) : game_(game) {}
    // Stops whatever worker is still in the slot, through the same slot and lock Start used,
    // before items and owned_ are destroyed. A test that fails half-way therefore does not leave a
    // thread using freed items.
    ~Job() { Threader(&slot, &lock).Stop(); }

    // An item of `size` bytes whose file holds `onDisk` (no file when onDisk is empty).
    DownloadItem* Add(const std::string& url, const std::string& path, uint64_t size,
                      const std::string& onDisk = "")
    {
        // owned_ keeps every item alive for the Job's lifetime. items holds the raw pointers the
        // worker is given, in the order they were added.
        owned_.push_back(std::make_unique<DownloadItem>());
        DownloadItem* item = owned_.back().get();
        item->group = "base";
        // The path doubles as the id, so each item in a job needs its own path.
        item->id = path;
        item->url = url;
        item->path = path;
        item->size = size;
        // Counts onDisk.size() bytes as already done, matching what WriteFile puts at the path.
        // Tests that need the count and the disk to disagree call TakeHead and WriteFile
        // themselves afterwards.
        item->TakeHead(onDisk.size());
        if (!onDisk.empty())
            WriteFile(path, onDisk);
        items.push_back(item);
        return item;
    }

    void Start()
    {
        // The worker receives the item list, the recorder that plays the window, and the slot and
        // lock it lives in. Finish treats a null slot as the worker being gone.
        slot = new DownloadThread(game_, &items, &events, &slot, &lock);
        // A failing ASSERT here returns only from Start. The calling test goes on, and its
        // following Finish then times out.
        ASSERT_TRUE(Threader(&slot, &lock).Start());
    }

    // Waits for the worker's last event and for the worker to be gone.
    bool Finish()
    {
        // Two stages, each bounded by kJobMs: first the last record (complete or ended), then the
        // empty slot. With &&, the second wait is skipped when the first already timed out.
        return PumpUntil([&] { return events.Has(ID_DOWNLOAD_COMPLETE) || events.Has(ID_DOWNLOAD_ENDED); },
                         kJobMs) &&
               PumpUntil([&] { return SlotEmpty(); }, kJobMs);
    }

    // Reads the slot under the lock the worker also uses, so the check does not race with the
    // worker clearing it.
    bool SlotEmpty()
    {
        wxCriticalSectionLocker locker(lock);
        return slot == nullptr;
    }

    // Every code but progress, in arrival order.
    std::vector<int> Trace() const
    {
        // Progress records are left out because their number depends on timing. The first test's
        // trace is RESUME, DONE, START, DONE, complete however many progress records came between.
        std::vector<int> codes;
        for (const EventRecorder::Entry& entry : events.Events())
            if (entry.status.GetCode() != STATUS_PROGRESS)
                codes.push_back(entry.status.GetCode());
        return codes;
    }

    size_t Count(int code) const
    {
        // Unlike Trace, this counts progress records as well.
        const std::vector<int> codes = events.Codes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }

    // The identifiers that go with the codes.
    void ExpectIdentifiers() const
    {
        for (const EventRecorder::Entry& entry : events.Events()) {
            const int code = entry.status.GetCode();
            // STATUS_ENDED must come with ID_DOWNLOAD_ENDED and the complete code with
            // ID_DOWNLOAD_COMPLETE. Every other code, including progress, errors and pauses, must
            // come with ID_DOWNLOAD_STATUS.
            const int want = code == STATUS_ENDED ? ID_DOWNLOAD_ENDED
                             : code == kComplete  ? ID_DOWNLOAD_COMPLETE
                                                  : ID_DOWNLOAD_STATUS;
            EXPECT_EQ(entry.id, want) << "code " << code;
        }
    }

    // Returns the first record with the code, or null when there is none.
    const Status* First(int code) const
    {
        for (const EventRecorder::Entry& entry : events.Events())
            if (entry.status.GetCode() == code)
                return &entry.status;
        return nullptr;
    }

    // Shared state: the worker posts into events, and slot and lock are what Threader and the
    // worker coordinate through.
    EventRecorder events;
    std::vector<DownloadItem*> items;
    Thread* slot = nullptr;
    wxCriticalSection lock;

  private:
    const Games* game_;
    std::vector<std::unique_ptr<DownloadItem>> owned_;
};

// Each test gets a fresh server, temporary folder and game, so request records and files never
// carry over between tests. Looped cases inside one test clear the records themselves.
class DownloadThreadTest : public ::testing::Test
{
  protected:
    // server_ is declared before game_, so it is already built when its config URL is taken.
    DownloadThreadTest() : game_(server_.Url(kConfigPath)) { server_.AddFile(kConfigPath, "<config/>"); }

    std::string Serve(const std::string& name, const std::string& content)
    {
        // Files live under /files/, which keeps them apart from the config path in the request
        // records.
        server_.AddFile("/files/" + name, content);
        return server_.Url("/files/" + name);
    }

    // The Range header of every GET of the file, in order.
    std::vector<std::string> Ranges(const std::string& name) const
    {
        std::vector<std::string> ranges;
        // Only GETs are listed, so the HEAD requests used for sizing do not appear among the
        // ranges.
        for (const auto& request : server_.RequestsFor("/files/" + name)) {
            if (request.method != "GET")
                continue;
            auto found = request.headers.find("range");
            ranges.push_back(found == request.headers.end() ? kNoRange : found->second);
        }
        return ranges;
    }

    // Counts every request for the config file, which the tests read as probe attempts.
    size_t ConfigFetches() const { return server_.RequestCount(kConfigPath); }

    TestServer server_;
    TempDir temp_;
    FakeGame game_;
};

TEST_F(DownloadThreadTest, AWholeJobFetchesOnlyWhatIsMissing)
{
    // Three files: one already whole on disk, one with its first 1000 bytes on disk, and one with
    // nothing on disk.
    const std::string complete = TestServer::GenerateContent(50000, 1);
    const std::string partial = TestServer::GenerateContent(300000, 2);
    const std::string fresh = TestServer::GenerateContent(2000000, 3);
    Job job(&game_);
    job.Add(Serve("complete.bin", complete), temp_.File("complete.bin"), complete.size(), complete);
    DownloadItem* partialItem = job.Add(Serve("partial.bin", partial), temp_.File("partial.bin"),
                                        partial.size(), partial.substr(0, 1000));
    DownloadItem* freshItem = job.Add(Serve("fresh.bin", fresh), temp_.File("fresh.bin"), fresh.size());
    // Sizing confirmed an empty file: it is created but not fetched.
    job.Add(Serve("unsized.bin", ""), temp_.File("unsized.bin"), 0);
    // A pause in the middle of the big file makes sure progress records are due.
    FaultSwitches stall;
    // Pausing fresh.bin for 600 ms after 1,000,000 bytes lets the progress gate open at least once
    // during the transfer.
    stall.stallAfterBytes = 1000000;
    stall.stallDuringMs = 600;
    server_.SetFaults("/files/fresh.bin", stall);

    // Started before the worker is built, so the elapsed time covers every gate interval counted
    // against the progress records.
    wxStopWatch watch;
    job.Start();
    ASSERT_TRUE(job.Finish());
    const long elapsedMs = watch.Time();

    EXPECT_EQ(ReadFile(temp_.File("complete.bin")), complete);
    EXPECT_EQ(ReadFile(temp_.File("partial.bin")), partial);
    EXPECT_EQ(ReadFile(temp_.File("fresh.bin")), fresh);
    EXPECT_TRUE(wxFileExists(temp_.File("unsized.bin")));
    EXPECT_EQ(ReadFile(temp_.File("unsized.bin")), "");
    // Each range ends at the file size as the worker writes it: 1000-300000 for a 300000-byte file
    // with 1000 bytes on disk. complete.bin and unsized.bin are never requested.
    EXPECT_EQ(Ranges("complete.bin"), std::vector<std::string>{});
    EXPECT_EQ(Ranges("partial.bin"), std::vector<std::string>{"bytes=1000-300000"});
    EXPECT_EQ(Ranges("fresh.bin"), std::vector<std::string>{"bytes=0-2000000"});
    EXPECT_EQ(Ranges("unsized.bin"), std::vector<std::string>{});
    EXPECT_EQ(partialItem->Done(), partial.size());
    EXPECT_EQ(freshItem->Done(), fresh.size());

    // The whole file and the empty file send no records; partial.bin resumes and finishes,
    // fresh.bin starts and finishes, and the complete record comes last.
    EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_RESUME, STATUS_FILE_DONE, STATUS_FILE_START,
                                             STATUS_FILE_DONE, kComplete}));
    job.ExpectIdentifiers();
    // Worked example: total is 50000 + 300000 + 2000000 = 2350000. The first record already counts
    // the whole file and partial.bin's head, so its total done is 51000.
    const uint64_t total = complete.size() + partial.size() + fresh.size();
    const std::vector<EventRecorder::Entry>& events = job.events.Events();
    EXPECT_EQ(events[0].status.GetUrl(), partialItem->url);
    EXPECT_EQ(events[0].status.GetFileDone(), 1000u);
    EXPECT_EQ(events[0].status.GetTotalSize(), total);
    EXPECT_EQ(events[0].status.GetTotalDone(), complete.size() + 1000);
    // A FILE_DONE record carries the finished file's URL as its message.
    EXPECT_EQ(job.First(STATUS_FILE_DONE)->GetMessage(), partialItem->url);
    EXPECT_EQ(events.back().status.GetTotalDone(), total);

    // Progress came while the big file was on its way, and never faster than the gate allows:
    // n records need at least n gate intervals since the worker was built.
    const size_t progress = job.Count(STATUS_PROGRESS);
    EXPECT_GE(progress, 1u);
    // With a 200 ms gate, a run of 900 ms allows at most 4 progress records, since 4 × 200 = 800 ≤
    // 900 but 5 × 200 = 1000 > 900.
    EXPECT_LE(progress * 200, static_cast<size_t>(elapsedMs));
    uint64_t lastDone = 0;
    wxString currentUrl;
    // Across all records the total done never drops. Each progress record belongs to the file
    // whose start or resume came last, and never claims more than that file's size.
    for (const EventRecorder::Entry& entry : events) {
        const Status& s = entry.status;
        EXPECT_GE(s.GetTotalDone(), lastDone);
        lastDone = s.GetTotalDone();
        if (s.GetCode() == STATUS_FILE_START || s.GetCode() == STATUS_FILE_RESUME)
            currentUrl = s.GetUrl();
        if (s.GetCode() == STATUS_PROGRESS) {
            EXPECT_EQ(s.GetUrl(), currentUrl);
            EXPECT_LE(s.GetFileDone(), s.GetFileSize());
            EXPECT_EQ(s.GetTotalSize(), total);
        }
    }
}

TEST_F(DownloadThreadTest, OnlyTheFileBeingFetchedIsOpen)
{
    // Far fewer files than any descriptor limit: what counts is that none stays open.
    const int kFiles = 40;
    // Small files keep each transfer short, so the descriptor count is sampled across many opens
    // and closes. last.bin is large enough to be stalled midway.
    const std::string small = TestServer::GenerateContent(1024, 12);
    const std::string last = TestServer::GenerateContent(200000, 13);
    Job job(&game_);
    job.Add(Serve("complete.bin", small), temp_.File("complete.bin"), small.size(), small);
    job.Add(Serve("unsized.bin", small), temp_.File("unsized.bin"), 0);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "small" + std::to_string(i) + ".bin";
        job.Add(Serve(name, small), temp_.File(name), small.size());
    }
    // A 404 answered once makes the worker go through its retry path on this file before it gets
    // the bytes.
    job.Add(Serve("missing.bin", small), temp_.File("missing.bin"), small.size());
    FaultSwitches missing;
    missing.status = 404;
    missing.remaining = 1; // one failed attempt, then the file is there
    server_.SetFaults("/files/missing.bin", missing);
    job.Add(Serve("last.bin", last), temp_.File("last.bin"), last.size());
    // The last file holds the job open, so the records before it are seen while the worker runs;
    // it is released once its start was seen, the worker still in it.
    FaultSwitches stall;
    // Held after 100000 bytes for up to kJobMs. In practice it is released from onEvent as soon as
    // last.bin's start is seen.
    stall.stallAfterBytes = 100000;
    stall.stallDuringMs = kJobMs;
    server_.SetFaults("/files/last.bin", stall);

    size_t most = 0;
    size_t whileLastRuns = 0;
    // Samples the open descriptors at every record. When last.bin's start arrives, it stores that
    // count and releases the stall so the job can finish.
    job.events.onEvent = [&](const EventRecorder::Entry& entry) {
        const size_t open = OpenFilesUnder(temp_.Path());
        most = std::max(most, open);
        if (entry.status.GetCode() == STATUS_FILE_START && entry.status.GetUrl() == job.items.back()->url) {
            whileLastRuns = open;
            server_.ReleaseStalls("/files/last.bin");
        }
    };
    job.Start();
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Also samples while pumping, which catches descriptors opened between records.
            most = std::max(most, OpenFilesUnder(temp_.Path()));
            return job.events.Has(ID_DOWNLOAD_COMPLETE) || job.events.Has(ID_DOWNLOAD_ENDED);
        },
        kJobMs));
    // The complete event has already been seen here, so this mostly waits for the slot to clear.
    ASSERT_TRUE(job.Finish());

    EXPECT_EQ(job.Trace().back(), kComplete);
    EXPECT_EQ(ReadFile(temp_.File("last.bin")), last);
    EXPECT_EQ(ReadFile(temp_.File("missing.bin")), small);
#ifndef _WIN32 // Windows has no /proc/self/fd to count the open files in
    // The file being fetched, and at most one finished file being flushed.
    const size_t kMostOpen = 2;
    EXPECT_LE(whileLastRuns, kMostOpen);
    EXPECT_LE(most, kMostOpen);
    // Once the job is over, no descriptor under the folder is left open.
    EXPECT_EQ(OpenFilesUnder(temp_.Path()), 0u);
#endif
    // Nor does a finished file keep its transfer and the receive buffer that comes with it.
    for (const DownloadItem* item : job.items)
        EXPECT_EQ(item->transfer, nullptr) << item->url;
}

TEST_F(DownloadThreadTest, ADroppedConnectionContinuesFromWhatArrived)
{
    const std::string content = TestServer::GenerateContent(400000, 4);
    Job job(&game_);
    DownloadItem* item = job.Add(Serve("drop.bin", content), temp_.File("drop.bin"), content.size());
    FaultSwitches drop;
    // The connection is cut after 150000 bytes on the first GET only. The retry must ask for
    // bytes=150000-400000 and keep what arrived.
    drop.dropAfterBytes = 150000;
    drop.remaining = 1;
    server_.SetFaults("/files/drop.bin", drop);

    job.Start();
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(ReadFile(temp_.File("drop.bin")), content);
    EXPECT_EQ(item->Done(), content.size());
    EXPECT_EQ(Ranges("drop.bin"), (std::vector<std::string>{"bytes=0-400000", "bytes=150000-400000"}));
    EXPECT_GE(ConfigFetches(), 1u); // the probe ran before the next attempt
    // The retry adds no second start or resume record, so the trace is the same as an
    // uninterrupted fetch.
    EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_START, STATUS_FILE_DONE, kComplete}));
}

TEST_F(DownloadThreadTest, AStallIsSurvivedOnlyWhileTheProbeAnswers)
{
    const std::string content = TestServer::GenerateContent(300000, 5);
    // Both cases use the same content under different names. ClearRecords makes the config count
    // and the ranges cover only the current case.
    for (const bool networkUp : {true, false}) {
        SCOPED_TRACE(networkUp ? "probe answers" : "probe fails");
        server_.ClearRecords();
        const std::string name = networkUp ? "stall-up.bin" : "stall-down.bin";
        Job job(&game_);
        DownloadItem* item = job.Add(Serve(name, content), temp_.File(name), content.size());
        // Held until the case is decided: two probes answered with the transfer kept, or the job
        // ended.
        FaultSwitches stall;
        // One stall after 100000 bytes that would last the whole job timeout. remaining = 1
        // applies it to the first answer only.
        stall.stallAfterBytes = 100000;
        stall.stallDuringMs = kJobMs;
        stall.remaining = 1;
        server_.SetFaults("/files/" + name, stall);
        FaultSwitches down;
        down.status = 404;
        // With the network up, the config answers normally. With it down, every probe gets a 404.
        if (networkUp)
            server_.ClearFaults(kConfigPath);
        else
            server_.SetFaults(kConfigPath, down);

        job.Start();
        const size_t kProbesSurvived = 2;
        ASSERT_TRUE(PumpUntil(
            [&] {
                // Decided once two probes have been answered with the network up, or once the job
                // has ended either way.
                return (networkUp && ConfigFetches() >= kProbesSurvived) || job.events.Has(ID_DOWNLOAD_ENDED) ||
                       job.events.Has(ID_DOWNLOAD_COMPLETE);
            },
            kJobMs));
        // Lets the held transfer go on. In the down case the job has already ended, and this only
        // frees the server.
        server_.ReleaseStalls("/files/" + name);
        ASSERT_TRUE(job.Finish());
        job.ExpectIdentifiers();
        // In both cases there is only the first GET. A stall the probe survives is waited out on
        // the same transfer instead of being asked for again.
        EXPECT_EQ(Ranges(name), std::vector<std::string>{"bytes=0-300000"});
        if (networkUp) {
            EXPECT_GE(ConfigFetches(), 1u);
            EXPECT_EQ(ReadFile(temp_.File(name)), content);
            EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_START, STATUS_FILE_DONE, kComplete}));
        } else {
            // With the probe down, three probes are made before the worker gives up with
            // E_UNEXPECTED and ends the job.
            EXPECT_EQ(ConfigFetches(), 3u);
            EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_START, STATUS_ERROR, STATUS_ENDED}));
            ASSERT_NE(job.First(STATUS_ERROR), nullptr);
            EXPECT_EQ(job.First(STATUS_ERROR)->GetMessage(), "E_UNEXPECTED");
            // What arrived before the stall stays on disk for a later run.
            EXPECT_EQ(item->Done(), 100000u);
            EXPECT_EQ(ReadFile(temp_.File(name)), content.substr(0, 100000));
        }
    }
    server_.ClearFaults(kConfigPath);
}

TEST_F(DownloadThreadTest, AMissingFileFailsAfterThreeAttemptsWithoutKeepingTheErrorPage)
{
    Job job(&game_);
    // The size 12 is the length of "never served", the content the server would send without the
    // 404.
    DownloadItem* item = job.Add(Serve("gone.bin", "never served"), temp_.File("gone.bin"), 12);
    FaultSwitches missing;
    missing.status = 404;
    server_.SetFaults("/files/gone.bin", missing);

    job.Start();
    ASSERT_TRUE(job.Finish());
    // Three GETs, each from byte 0, each followed by a probe, then the error record.
    EXPECT_EQ(Ranges("gone.bin"), std::vector<std::string>(3, "bytes=0-12"));
    EXPECT_EQ(ConfigFetches(), 3u); // one probe per failed attempt
    EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_START, STATUS_ERROR, STATUS_ENDED}));
    EXPECT_EQ(job.First(STATUS_ERROR)->GetMessage(), "E_UNEXPECTED");
    job.ExpectIdentifiers();
    // The 404 body is never written, so the file exists but is empty and nothing is counted.
    EXPECT_EQ(item->Done(), 0u);
    EXPECT_EQ(ReadFile(temp_.File("gone.bin")), "");
}

TEST_F(DownloadThreadTest, PauseResumeAndStopWhilePaused)
{
    const std::string content = TestServer::GenerateContent(3000000, 6);
    Job job(&game_);
    DownloadItem* item = job.Add(Serve("long.bin", content), temp_.File("long.bin"), content.size());
    // Keeps the transfer open long enough for the commands below.
    FaultSwitches slow;
    // Holding the answer for 20 s after 200000 bytes keeps the transfer open while the test
    // pauses, resumes and pauses again.
    slow.stallAfterBytes = 200000;
    slow.stallDuringMs = 20000;
    server_.SetFaults("/files/long.bin", slow);

    job.Start();
    // Each command waits for the record it causes before the next is sent. A resume shows up as a
    // FILE_RESUME record, and the second pause as the second PAUSED.
    ASSERT_TRUE(PumpUntil([&] { return job.Count(STATUS_FILE_START) == 1; }, kJobMs));
    ASSERT_TRUE(Threader(&job.slot, &job.lock).Pause());
    ASSERT_TRUE(PumpUntil([&] { return job.Count(STATUS_PAUSED) == 1; }, kJobMs));
    ASSERT_TRUE(Threader(&job.slot, &job.lock).Resume());
    ASSERT_TRUE(PumpUntil([&] { return job.Count(STATUS_FILE_RESUME) == 1; }, kJobMs));
    ASSERT_TRUE(Threader(&job.slot, &job.lock).Pause());
    ASSERT_TRUE(PumpUntil([&] { return job.Count(STATUS_PAUSED) == 2; }, kJobMs));
#ifndef _WIN32 // Windows has no /proc/self/fd to count the open files in
    // A paused file keeps its descriptor open for its resume.
    EXPECT_EQ(OpenFilesUnder(temp_.Path()), 1u); // a paused file stays open for its resume
#endif

    // The slot is already empty right after Stop returns true. Finish still succeeds, because the
    // ended record was posted on the way out.
    EXPECT_TRUE(Threader(&job.slot, &job.lock).Stop());
    EXPECT_TRUE(job.SlotEmpty());
    ASSERT_TRUE(job.Finish());
#ifndef _WIN32
    EXPECT_EQ(OpenFilesUnder(temp_.Path()), 0u);
#endif
    // Stopping while paused ends the job with STATUS_ENDED, with no error and no complete record.
    EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_START, STATUS_PAUSED, STATUS_FILE_RESUME,
                                             STATUS_PAUSED, STATUS_ENDED}));
    job.ExpectIdentifiers();
    EXPECT_EQ(job.First(STATUS_PAUSED)->GetUrl(), item->url);
    // The bytes written so far are on disk and counted.
    EXPECT_LT(item->Done(), content.size());
    // Whatever was counted before the stop is exactly the head of the content on disk.
    EXPECT_EQ(ReadFile(temp_.File("long.bin")), content.substr(0, item->Done()));
}

TEST_F(DownloadThreadTest, AServerThatIgnoresTheRangeReplacesTheFileFromByteZero)
{
    const std::string content = TestServer::GenerateContent(200000, 7);
    Job job(&game_);
    // Wrong bytes on disk make any appending visible.
    job.Add(Serve("whole.bin", content), temp_.File("whole.bin"), content.size(), std::string(1000, '#'));
    FaultSwitches whole;
    // The server answers the range request with the whole file, and the worker writes it from byte
    // 0 over the stale head. The trace still starts with RESUME.
    whole.ignoreRange = true;
    server_.SetFaults("/files/whole.bin", whole);

    job.Start();
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(ReadFile(temp_.File("whole.bin")), content);
    EXPECT_EQ(Ranges("whole.bin"), std::vector<std::string>{"bytes=1000-200000"});
    EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_RESUME, STATUS_FILE_DONE, kComplete}));
}

// Answers every range with the file from byte 0, as 206 with a matching Content-Range.
class FromZeroServer
{
  public:
    // Every answer is the whole content, flagged as a partial answer from offset 0, whatever range
    // was asked for.
    explicit FromZeroServer(std::string content) : content_(std::move(content))
    {
        server_.Get("/broken.bin", [this](const httplib::Request& constReq, httplib::Response& res) {
            {
                // The handler runs on the server thread, so recording the Range header is guarded
                // against Ranges reading it from the test thread.
                std::lock_guard<std::mutex> guard(mutex_);
                ranges_.push_back(constReq.get_header_value("Range"));
            }
            // Stops the library from cutting the body to the asked range itself.
            const_cast<httplib::Request&>(constReq).ranges.clear();
            res.status = 206;
            // For 200000 bytes this sends "bytes 0-199999/200000", which names offset 0 while the
            // worker asked for a later offset.
            res.set_header("Content-Range", "bytes 0-" + std::to_string(content_.size() - 1) + "/" +
                                                std::to_string(content_.size()));
            res.set_content(content_, "application/octet-stream");
        });
        // Binds any free port on loopback, so the URL is known before the listener starts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Listens on its own thread. The loop that follows waits until the server runs, so the
        // first request cannot arrive before it is listening.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~FromZeroServer()
    {
        // Stops the listener, then joins the thread, so the handler no longer touches members
        // while they are being destroyed.
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/broken.bin"; }
    std::vector<std::string> Ranges()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Returns a copy taken under the lock.
        return ranges_;
    }

  private:
    std::string content_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
};

// One such answer keeps the bytes on disk and asks again; a second one tells a server that
// cannot place ranges, and the file is taken from 0.
TEST_F(DownloadThreadTest, APartialAnswerFromTheWrongOffsetIsAskedAgainThenRestartsTheFile)
{
    const std::string content = TestServer::GenerateContent(200000, 8);
    FromZeroServer broken(content);
    Job job(&game_);
    job.Add(broken.Url(), temp_.File("broken.bin"), content.size(), content.substr(0, 1000));

    job.Start();
    ASSERT_TRUE(job.Finish());
    EXPECT_EQ(ReadFile(temp_.File("broken.bin")), content);
    // Worked sequence: two requests from 1000, each answered from 0, then one from 0 for the whole
    // file, which fits.
    EXPECT_EQ(broken.Ranges(),
              (std::vector<std::string>{"bytes=1000-200000", "bytes=1000-200000", "bytes=0-200000"}));
    EXPECT_EQ(job.Trace(), (std::vector<int>{STATUS_FILE_RESUME, STATUS_FILE_DONE, kComplete}));
}

TEST_F(DownloadThreadTest, BytesOnDiskThatDoNotFitAreFetchedAgainFromZero)
{
    const std::string content = TestServer::GenerateContent(120000, 9);
    const std::string url = Serve("refit.bin", content);
    const struct
    {
        const char* name;
        std::string onDisk;
        uint64_t done;
        const char* range;
        int first;
    } cases[] = {
        {"a bigger stale file", std::string(content.size() + 500, '#'), content.size() + 500, "bytes=0-120000",
         STATUS_FILE_START},
        {"more on disk than counted", std::string(700, '#'), 0, "bytes=0-120000", STATUS_FILE_START},
        // What a record claimed was never flushed: the bytes that are there are kept.
        {"less on disk than counted", content.substr(0, 100), 500, "bytes=100-120000", STATUS_FILE_RESUME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ClearRecords();
        const std::string path = temp_.File("refit.bin");
        Job job(&game_);
        // No head is passed to Add, so the disk contents and the count below can be set to
        // disagree.
        DownloadItem* item = job.Add(url, path, content.size());
        WriteFile(path, c.onDisk);
        item->TakeHead(c.done);

        job.Start();
        ASSERT_TRUE(job.Finish());
        EXPECT_EQ(ReadFile(path), content);
        EXPECT_EQ(item->Done(), content.size());
        EXPECT_EQ(Ranges("refit.bin"), std::vector<std::string>{c.range});
        EXPECT_EQ(job.Trace(), (std::vector<int>{c.first, STATUS_FILE_DONE, kComplete}));
    }
}

TEST_F(DownloadThreadTest, AServerWithoutLengthUsesTheConfiguredCountOrTheWholeFile)
{
    const std::string content = TestServer::GenerateContent(90000, 10);
    const std::string url = Serve("nolength.bin", content);
    FaultSwitches noLength;
    noLength.noLength = true;
    server_.SetFaults("/files/nolength.bin", noLength);
    // A negative length from a real query confirms the server really answers without a length
    // before the cases rely on it.
    const double announced = CURLer().GetContentLength(url);
    ASSERT_LT(announced, 0);

    const struct
    {
        const char* name;
        const char* configured;
        std::string onDisk;
        std::string range;
    } cases[] = {
        {"configured count", "90000", content.substr(0, 20000), "bytes=20000-90000"},
        {"no count", "", "", kNoRange},
        {"no count, bytes on disk", "", content.substr(0, 300), kNoRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ClearRecords();
        const std::string path = temp_.File("nolength.bin");
        // Removes the file left by the previous case so each case starts from its own bytes.
        std::remove(path.c_str());
        Job job(&game_);
        DownloadItem* item = job.Add(url, path, 0, c.onDisk);
        item->SetAnnouncedSize(announced, c.configured);

        job.Start();
        ASSERT_TRUE(job.Finish());
        EXPECT_EQ(ReadFile(path), content);
        EXPECT_EQ(Ranges("nolength.bin"), std::vector<std::string>{c.range});
        // After the transfer, the size is the number of bytes received, and it is marked as known.
        EXPECT_EQ(item->size, content.size());
        EXPECT_TRUE(item->sizeKnown);
        EXPECT_EQ(job.Trace().back(), kComplete);
        EXPECT_EQ(job.events.Events().back().status.GetTotalSize(), content.size());
    }
}

TEST_F(DownloadThreadTest, TheExpectedDigestDecidesWhetherAFileIsDone)
{
    const std::string content = TestServer::GenerateContent(150000, 11);
    const std::string url = Serve("signed.bin", content);
    const std::string right = Sha256Hex(content);
    const std::string garbage(content.size(), '#');
    const std::vector<int> fetched{STATUS_FILE_START, STATUS_FILE_DONE, kComplete};
    const std::vector<int> resumed{STATUS_FILE_RESUME, STATUS_FILE_DONE, kComplete};
    const struct
    {
        const char* name;
        std::string digest;
        std::string onDisk;
        std::vector<std::string> ranges;
        std::vector<int> trace;
        std::string result;
    } cases[] = {
        {"fetched whole", right, "", {"bytes=0-150000"}, fetched, content},
        {"resumed, digest covers the bytes on disk",
         right,
         content.substr(0, 50000),
         {"bytes=50000-150000"},
         resumed,
         content},
        {"corrupt bytes on disk",
         right,
         garbage.substr(0, 50000),
         {"bytes=50000-150000", "bytes=0-150000"},
         resumed,
         content},
        {"complete on disk but corrupt", right, garbage, {"bytes=0-150000"}, fetched, content},
        {"no digest: a complete file is not looked at", "", garbage, {}, {kComplete}, garbage},
        {"digest never matches",
         std::string(64, '0'),
         "",
         std::vector<std::string>(3, "bytes=0-150000"),
         {STATUS_FILE_START, STATUS_ERROR, STATUS_ENDED},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ClearRecords();
        const std::string path = temp_.File("signed.bin");
        std::remove(path.c_str());
        Job job(&game_);
        DownloadItem* item = job.Add(url, path, content.size(), c.onDisk);
        item->sha256 = c.digest;

        job.Start();
        ASSERT_TRUE(job.Finish());
        EXPECT_EQ(Ranges("signed.bin"), c.ranges);
        EXPECT_EQ(job.Trace(), c.trace);
        EXPECT_EQ(ReadFile(path), c.result);
        EXPECT_EQ(item->Done(), c.result.size());
    }
}

// Sizing as the controller does it, then the job: whatever way the size is found, the file is
// fetched and complete only with all its bytes; a file that cannot be fetched ends the job with
// the error record, never with the complete event.
TEST_F(DownloadThreadTest, SizingFallsBackUntilTheFileIsFetchedOrTheJobFails)
{
    const std::string content = TestServer::GenerateContent(100000, 12);
    const std::vector<int> fetched{STATUS_FILE_START, STATUS_FILE_DONE, kComplete};
    const std::vector<int> failed{STATUS_FILE_START, STATUS_ERROR, STATUS_ENDED};
    const std::string whole = "bytes=0-100000";
    // Makes the sizing HEAD answer with the given status while GETs are served normally.
    const auto refuseHead = [](int status) {
        FaultSwitches faults;
        faults.headStatus = status;
        return faults;
    };
    // Makes the next `times` requests answer 500, as counted by remaining.
    const auto failing = [](int times) {
        FaultSwitches faults;
        faults.status = 500;
        faults.remaining = times;
        return faults;
    };
    // HEAD is refused and ranges are ignored, so the bytes=0-0 probe gets the whole file back. The
    // size must still come out as 100000.
    FaultSwitches headRefusedNoRanges = refuseHead(403);
    headRefusedNoRanges.ignoreRange = true;
    FaultSwitches zeroFromHead;
    // The first answer announces a length of 0, so the worker must not treat the file as empty.
    zeroFromHead.announceLength = 0;
    zeroFromHead.remaining = 1;
    const struct
    {
        const char* name;
        std::string served;
        FaultSwitches faults;
        const char* configured;
        std::vector<std::string> requests; // method and Range of every request, in order
        std::vector<int> trace;
        uint64_t announced;
        // sizingErrors is the number of log lines written while sizing: two when both the HEAD and
        // the bytes=0-0 query fail.
        size_t sizingErrors;
    } cases[] = {
        {"HEAD refused",
         content,
         refuseHead(405),
         "",
         {"HEAD", "GET bytes=0-0", "GET " + whole},
         fetched,
         100000,
         0},
        {"HEAD refused, ranges ignored",
         content,
         headRefusedNoRanges,
         "",
         {"HEAD", "GET bytes=0-0", "GET " + whole},
         fetched,
         100000,
         0},
        {"HEAD tells 0",
         content,
         zeroFromHead,
         "",
         {"HEAD", "GET bytes=0-0", "GET " + whole},
         fetched,
         100000,
         0},
        {"both queries fail: the configured count",
         content,
         failing(2),
         "100000",
         {"HEAD", "GET bytes=0-0", "GET " + whole},
         fetched,
         0,
         2},
        {"both queries fail, no count: the whole file",
         content,
         failing(2),
         "",
         {"HEAD", "GET bytes=0-0", "GET " + std::string(kNoRange)},
         fetched,
         0,
         2},
        {"the file cannot be fetched",
         content,
         failing(-1),
         "",
         {"HEAD", "GET bytes=0-0", "GET " + std::string(kNoRange), "GET " + std::string(kNoRange),
          "GET " + std::string(kNoRange)},
         failed,
         0,
         2},
        {"an empty file", "", FaultSwitches(), "", {"HEAD", "GET bytes=0-0"}, {kComplete}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_.File("sized.bin");
        std::remove(path.c_str());
        const std::string url = Serve("sized.bin", c.served);
        server_.SetFaults("/files/sized.bin", c.faults);
        // Cleared after the server is set up, so the requests list holds only this case's sizing
        // and fetch.
        server_.ClearRecords();
        testsupport::LogCapture log;

        Job job(&game_);
        DownloadItem* item = job.Add(url, path, 0);
        // Sizes the file with a real query, as the controller does, before the worker starts.
        item->SetAnnouncedSize(CURLer().GetAnnouncedLength(url), c.configured);
        EXPECT_EQ(log.Lines().size(), c.sizingErrors);
        EXPECT_EQ(item->announcedSize, c.announced);
        job.Start();
        ASSERT_TRUE(job.Finish());
        // Cleared so the next case's sizing is not hit by faults still left over from this one.
        server_.ClearFaults("/files/sized.bin");

        std::vector<std::string> requests;
        for (const auto& request : server_.RequestsFor("/files/sized.bin")) {
            auto range = request.headers.find("range");
            // A HEAD is listed by method alone. A GET adds its Range, or kNoRange when it has
            // none.
            requests.push_back(request.method +
                               (request.method == "HEAD"
                                    ? ""
                                    : " " + (range == request.headers.end() ? kNoRange : range->second)));
        }
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(job.Trace(), c.trace);
        job.ExpectIdentifiers();
        if (c.trace.back() == kComplete) {
            EXPECT_EQ(ReadFile(path), c.served);
            EXPECT_EQ(item->size, c.served.size());
        } else {
            ASSERT_NE(job.First(STATUS_ERROR), nullptr);
            EXPECT_EQ(job.First(STATUS_ERROR)->GetMessage(), "E_UNEXPECTED");
            // A file that could not be fetched is left empty, with no error body written.
            EXPECT_EQ(ReadFile(path), "");
        }
    }
}

// The validator the worker keeps for a file served at url, read the way a transfer reads it.
std::string ValidatorOf(const std::string& url)
{
    // Sends a HEAD (no body) and reads the validator from the handle the same way a transfer does.
    // The result of perform is not checked.
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_perform(easy);
    const std::string validator = CURLer::GetValidator(easy).utf8_string();
    curl_easy_cleanup(easy);
    return validator;
}

// A kept download continued after the server's file changed: the new file arrives byte-exact,
// never the new tail behind the old head, and the log says why the file started over.
TEST_F(DownloadThreadTest, AResumedFileThatChangedOnTheServerStartsOver)
{
    // A 150000-byte file with 40000 bytes kept on disk. The changed file is 155000 bytes, so the
    // tail request is bytes=40000-150000 and the restart is bytes=0-155000.
    const uint64_t kSize = 150000;
    const uint64_t kOnDisk = 40000;
    const uint64_t kOtherSize = kSize + 5000;
    const std::string before = TestServer::GenerateContent(kSize, 13);
    const std::string path = "/files/changing.bin";
    FaultSwitches etag;
    FaultSwitches dateOnly;
    dateOnly.noEtag = true;
    FaultSwitches weakEtag;
    weakEtag.weakEtag = true;
    FaultSwitches none;
    none.noEtag = true;
    none.noLastModified = true;
    // Which If-Range header the first request carries: none, the entity tag, or the Last-Modified
    // date.
    enum Sent { kNoIfRange, kTag, kDate };
    const std::string tail = "bytes=" + std::to_string(kOnDisk) + "-" + std::to_string(kSize);
    const std::string restartedOther = "bytes=0-" + std::to_string(kOtherSize);
    // Log prefixes. Each is completed with the URL, which the check appends.
    const std::string fileChanged = "[E] File changed on http server, restart file : ";
    const std::string sizeChanged = "[E] Size changed on http server from 150000 to 155000, restart file : ";
    const std::string answerChanged =
        "[E] Size of http answer changed from 150000 to 155000, restart file : ";
    const struct
    {
        const char* name;
        FaultSwitches validators;
        uint64_t newSize; // 0: the file stays as it was
        bool recordSizes; // the record keeps the announced size (else only its file size is known)
        bool sizedBeforeTheChange;
        Sent ifRange;
        std::vector<std::string> ranges;
        std::string log;
    } cases[] = {
        {"unchanged", etag, 0, true, false, kTag, {tail}, ""},
        {"same size, strong tag", etag, kSize, true, false, kTag, {tail}, fileChanged},
        {"same size, date only", dateOnly, kSize, true, false, kDate, {tail}, fileChanged},
        {"same size, weak tag: the date", weakEtag, kSize, true, false, kDate, {tail}, fileChanged},
        {"another size than recorded",
         etag,
         kOtherSize,
         true,
         false,
         kNoIfRange,
         {restartedOther},
         sizeChanged},
        {"another size than an older record's file size",
         none,
         kOtherSize,
         false,
         false,
         kNoIfRange,
         {restartedOther},
         sizeChanged},
        {"another size in the range answer",
         none,
         kOtherSize,
         true,
         true,
         kNoIfRange,
         {tail, restartedOther},
         answerChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.AddFile(path, before);
        server_.SetFaults(path, c.validators);
        const std::string url = server_.Url(path);
        const std::string local = temp_.File("changing.bin");
        std::remove(local.c_str());

        // What an earlier run recorded when it stopped with the head of the file on disk.
        ResumeFile record;
        record.url = url;
        record.fileSize = kSize;
        record.downloadedSize = kOnDisk;
        record.announcedSize = c.recordSizes ? kSize : 0;
        // Read before any change, so it names the old file, as the earlier run would have kept it.
        record.validator = ValidatorOf(url);
        // A strong tag, else the date: a weak tag may not stand in If-Range.
        const std::string expected = !c.validators.noEtag && !c.validators.weakEtag ? server_.Etag(path)
                                     : !c.validators.noLastModified ? server_.LastModified(path)
                                                                    : "";
        EXPECT_EQ(record.validator, expected);
        // What the table says goes out, read from the server: a tag, a date or nothing.
        const std::string sentValidator = c.ifRange == kTag    ? server_.Etag(path)
                                          : c.ifRange == kDate ? server_.LastModified(path)
                                                               : "";

        Job job(&game_);
        // The item starts with the old file's first 40000 bytes on disk and counted.
        DownloadItem* item = job.Add(url, local, 0, before.substr(0, kOnDisk));
        std::string after = before;
        const auto change = [&] {
            if (c.newSize == 0)
                return;
            // A different seed makes the content differ even when the size stays 150000.
            after = TestServer::GenerateContent(c.newSize, 14);
            server_.AddFile(path, after);
        };
        // The change happens before sizing unless the case needs sizing to see the old file. That
        // order decides whether the size mismatch is caught while sizing or in the range answer.
        if (!c.sizedBeforeTheChange)
            change();
        item->SetAnnouncedSize(CURLer().GetAnnouncedLength(url), "");
        item->TakeRecord(record);
        if (c.sizedBeforeTheChange)
            change();
        // Clears the sizing HEAD, so the first request listed is the worker's own.
        server_.ClearRecords();
        testsupport::LogCapture log;

        job.Start();
        ASSERT_TRUE(job.Finish());
        EXPECT_EQ(job.Trace().back(), kComplete);
        EXPECT_TRUE(ReadFile(local) == after) << "not the new file";
        EXPECT_EQ(item->Done(), after.size());
        EXPECT_EQ(Ranges("changing.bin"), c.ranges);
        const auto requests = server_.RequestsFor(path);
        ASSERT_FALSE(requests.empty());
        const auto sent = requests.front().headers.find("if-range");
        // A missing If-Range header compares as the empty string, which is what kNoIfRange
        // expects.
        EXPECT_EQ(sent == requests.front().headers.end() ? "" : sent->second, sentValidator);
        const std::vector<std::string> lines = log.Lines();
        if (c.log.empty())
            EXPECT_TRUE(lines.empty()) << lines.front();
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.log + url});
        // The next run continues from what the validator now names.
        EXPECT_EQ(item->validator, ValidatorOf(url));
        EXPECT_EQ(item->announcedSize, after.size());
        server_.ClearFaults(path);
    }
}

TEST_F(DownloadThreadTest, OnlyAnExactTrueAsksForATimeStamp)
{
    Job job(&game_);
    // Only the exact string "true" turns the time stamp on. "True" is treated as off.
    job.Add(Serve("stamped.bin", "abc"), temp_.File("stamped.bin"), 3)->useTimestamp = "true";
    job.Add(Serve("plain.bin", "def"), temp_.File("plain.bin"), 3)->useTimestamp = "True";
    const time_t before = std::time(nullptr);

    job.Start();
    ASSERT_TRUE(job.Finish());
    const auto stamped = server_.RequestsFor("/files/stamped.bin");
    const auto plain = server_.RequestsFor("/files/plain.bin");
    ASSERT_EQ(stamped.size(), 1u);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_FALSE(stamped[0].query.empty());
    // The query holds a time that must not be earlier than the moment before the job started.
    EXPECT_GE(std::stoll(stamped[0].query), static_cast<long long>(before));
    EXPECT_EQ(plain[0].query, "");
    EXPECT_EQ(ReadFile(temp_.File("stamped.bin")), "abc");
}

} // namespace
