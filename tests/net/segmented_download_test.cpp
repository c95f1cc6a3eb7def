// A big file over several connections against a server that misbehaves on one of them. Each
// case ends byte-exact, and the ranges the server saw ask no byte twice except the unfinished
// part of a segment that was in flight when its connection failed.
#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/ResumerInfo.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "tests/support/FakeGame.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::EventRecorder;
using testsupport::FakeGame;
using testsupport::FirstDifference;
using testsupport::kSame;
using testsupport::FaultSwitches;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::Sha256Hex;
using testsupport::TempDir;
using testsupport::TestServer;

const int kJobMs = 60000;
const char* const kConfigPath = "/config.xml";
const char* const kPath = "/files/big.bin";
// Big enough for more segments than connections; the cap keeps every segment in flight long
// enough for the faults below to meet it.
const uint64_t kSize = 80ull * 1024 * 1024;
const uint64_t kCap = 48 * 1000 * 1000;
// The first request proves ranges, three more follow at once: the fifth comes with others in
// flight.
const int kFirstWave = 4;
const int64_t kFaultAfterBytes = 1024 * 1024;
// The stall rule where a silent connection is the case under test.
const long kTestStallSeconds = 2;
// Elsewhere no healthy connection, starved of the processor on a loaded machine, may be taken
// for a stalled one and asked again.
const long kHealthyStallSeconds = 60;

struct Range {
    uint64_t first; // inclusive
    uint64_t last;  // inclusive
};

Range ParseRange(const std::string& header)
{
    unsigned long long first = 0;
    unsigned long long last = 0;
    if (std::sscanf(header.c_str(), "bytes=%llu-%llu", &first, &last) != 2)
        return {1, 0};
    return {first, last};
}

class SegmentJob
{
  public:
    SegmentJob(const Games* game, std::unique_ptr<DownloadItem> item, uint64_t cap,
               long stallSeconds = kHealthyStallSeconds)
        : game_(game), item_(std::move(item)), limiter_(std::make_shared<SpeedLimiter>(cap)),
          stallSeconds_(stallSeconds)
    {
        items_.push_back(item_.get());
    }
    ~SegmentJob() { Threader(&slot, &lock).Stop(); }

    void Start()
    {
        auto* worker = new DownloadThread(game_, &items_, &events, &slot, &lock);
        TransferLimits limits;
        limits.stallSeconds = stallSeconds_;
        worker->SetLimits(limits);
        worker->SetSpeedLimiter(limiter_);
        slot = worker;
        ASSERT_TRUE(Threader(&slot, &lock).Start());
    }

    bool Finish() { return testsupport::WaitForWorkerEnd(events, slot, lock, kJobMs); }

    DownloadItem& Item() { return *item_; }
    // Bytes on disk by the worker's latest record.
    uint64_t Done() const { return events.Events().empty() ? 0 : events.Events().back().status.GetTotalDone(); }
    size_t Count(int code) const
    {
        const std::vector<int> codes = events.Codes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    SpeedLimiter& Limiter() { return *limiter_; }

    EventRecorder events;
    Thread* slot = nullptr;
    wxCriticalSection lock;

  private:
    const Games* game_;
    std::unique_ptr<DownloadItem> item_;
    std::shared_ptr<SpeedLimiter> limiter_;
    std::vector<DownloadItem*> items_;
    long stallSeconds_;
};

class SegmentedDownloadTest : public ::testing::Test
{
  protected:
    SegmentedDownloadTest() : game_(server_.Url(kConfigPath)), content_(TestServer::GenerateContent(kSize, 7))
    {
        server_.AddFile(kConfigPath, "<config/>");
        server_.AddFile(kPath, content_);
    }

    std::unique_ptr<DownloadItem> NewItem() const
    {
        auto item = std::make_unique<DownloadItem>();
        item->group = "base";
        item->id = "big.bin";
        item->url = server_.Url(kPath);
        item->path = temp_.File("big.bin");
        item->size = kSize;
        return item;
    }

    std::vector<Range> Ranges() const
    {
        std::vector<Range> ranges;
        for (const auto& request : server_.RequestsFor(kPath))
            if (request.method == "GET")
                ranges.push_back(ParseRange(request.headers.count("range") ? request.headers.at("range") : ""));
        return ranges;
    }

    size_t Gets() const { return Ranges().size(); }

    // The stretches [first, second) that the ranges ask for more than once.
    static std::vector<std::pair<uint64_t, uint64_t>> AskedTwice(std::vector<Range> ranges)
    {
        std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
        std::vector<std::pair<uint64_t, uint64_t>> twice;
        uint64_t reach = 0; // one past the highest byte asked so far
        for (const Range& range : ranges) {
            if (range.last < range.first)
                continue;
            if (range.first < reach)
                twice.emplace_back(range.first, std::min(reach, range.last + 1));
            reach = std::max(reach, range.last + 1);
        }
        return twice;
    }

    // Every range stays inside the file and together they cover it.
    void ExpectCovered(const std::vector<Range>& ranges) const
    {
        uint64_t asked = 0;
        for (const Range& range : ranges) {
            EXPECT_LE(range.first, range.last);
            EXPECT_LT(range.last, kSize);
            asked += range.last - range.first + 1;
        }
        EXPECT_GE(asked, kSize);
    }

    // Faults for one request only: by default the first after the first wave.
    void FaultAfterFirstWave(const FaultSwitches& faults, int skip = kFirstWave)
    {
        FaultSwitches once = faults;
        once.skip = skip;
        once.remaining = 1;
        server_.SetFaults(kPath, once);
    }

    static bool Logged(const testsupport::LogCapture& log, const std::string& text)
    {
        for (const std::string& line : log.Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    TestServer server_;
    TempDir temp_;
    FakeGame game_;
    std::string content_;
};

TEST_F(SegmentedDownloadTest, FourConnectionsFetchTheFileOnceWithTheRecordsOfOne)
{
    auto item = NewItem();
    item->sha256 = Sha256Hex(content_);
    SegmentJob job(&game_, std::move(item), kCap);
    job.Start();
    ASSERT_TRUE(job.Finish());
    ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));
    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), content_), kSame);
    EXPECT_TRUE(job.Item().Segments().empty());

    const std::vector<Range> ranges = Ranges();
    EXPECT_GE(ranges.size(), 4u);
    EXPECT_TRUE(AskedTwice(ranges).empty());
    ExpectCovered(ranges);
    // The first request asks for one segment only; the others follow its 206.
    EXPECT_EQ(ranges.front().first, 0u);
    EXPECT_LT(ranges.front().last + 1, kSize);
    // Every request but the first carries the validator of the first answer.
    const auto requests = server_.RequestsFor(kPath);
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].headers.count("if-range"), 1u) << i;

    // Records as for one connection; progress counts every connection's bytes and never goes back.
    std::vector<int> trace;
    uint64_t lastDone = 0;
    for (const EventRecorder::Entry& entry : job.events.Events()) {
        if (entry.status.GetCode() != STATUS_PROGRESS)
            trace.push_back(entry.status.GetCode());
        EXPECT_GE(entry.status.GetTotalDone(), lastDone);
        EXPECT_LE(entry.status.GetFileDone(), kSize);
        lastDone = entry.status.GetTotalDone();
    }
    EXPECT_EQ(trace, (std::vector<int>{STATUS_FILE_START, STATUS_FILE_DONE, 0}));
    EXPECT_EQ(lastDone, kSize);
}

// One connection fails and its segment goes on from the byte it reached.
TEST_F(SegmentedDownloadTest, AFailedConnectionLosesOnlyTheRestOfItsSegment)
{
    struct Case {
        const char* name;
        FaultSwitches faults;
    };
    FaultSwitches drop;
    drop.dropAfterBytes = kFaultAfterBytes;
    FaultSwitches stall;
    stall.stallAfterBytes = kFaultAfterBytes;
    // Past the stall rule, so the server is still silent when the worker gives up.
    stall.stallDuringMs = (kTestStallSeconds + 2) * 1000;
    for (const Case& test : {Case{"drop", drop}, Case{"stall", stall}}) {
        SCOPED_TRACE(test.name);
        server_.ClearRecords();
        std::remove(temp_.File("big.bin").c_str());
        FaultAfterFirstWave(test.faults);
        const bool stalls = test.faults.stallAfterBytes >= 0;
        SegmentJob job(&game_, NewItem(), kCap, stalls ? kTestStallSeconds : kHealthyStallSeconds);
        job.Start();
        ASSERT_TRUE(job.Finish());
        ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));
        EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), content_), kSame);

        // Asked again is only what the failed connection had not delivered: the rest of its
        // segment from the byte where it stopped.
        const std::vector<Range> ranges = Ranges();
        const auto twice = AskedTwice(ranges);
        ASSERT_FALSE(twice.empty());
        const uint64_t resumedAt = twice.front().first;
        const auto failed = std::find_if(ranges.begin(), ranges.end(), [&](const Range& range) {
            return range.first + kFaultAfterBytes == resumedAt;
        });
        ASSERT_NE(failed, ranges.end()) << "first byte asked twice: " << resumedAt;
        for (const auto& stretch : twice) {
            EXPECT_GE(stretch.first, resumedAt);
            EXPECT_LE(stretch.second, failed->last + 1);
        }
        ExpectCovered(ranges);
    }
}

// The server stops honouring ranges, or the file changes between two segments: the whole file
// comes back and the item starts over from byte 0 on that one connection.
TEST_F(SegmentedDownloadTest, AWholeFileAnswerRestartsTheFileOnOneConnection)
{
    struct Case {
        const char* name;
        bool replace;
        int skip; // requests answered as asked before the one that ignores the range or meets the new file
        const char* log;
    };
    const char* const ignored = "Range ignored by http server, restart file";
    const auto replaced = std::make_shared<const std::string>(TestServer::GenerateContent(kSize, 8));
    for (const Case& test : {Case{"second connection ignores the range", false, 1, ignored},
                             Case{"a later segment ignores the range", false, kFirstWave, ignored},
                             Case{"file replaced", true, kFirstWave, "File changed on http server, restart file"}}) {
        SCOPED_TRACE(test.name);
        server_.AddFile(kPath, content_);
        server_.ClearRecords();
        std::remove(temp_.File("big.bin").c_str());
        testsupport::LogCapture log;
        FaultSwitches whole;
        if (test.replace)
            whole.replacement = replaced;
        else
            whole.ignoreRange = true;
        FaultAfterFirstWave(whole, test.skip);
        SegmentJob job(&game_, NewItem(), kCap);
        job.Start();
        ASSERT_TRUE(job.Finish());
        ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));
        EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), test.replace ? *replaced : content_), kSame);
        EXPECT_TRUE(Logged(log, test.log));
        // The whole file completes on the connection it came on: at most a request that crossed
        // it follows.
        EXPECT_LE(Gets(), static_cast<size_t>(kFirstWave + 2));
    }
}

// A pause holds every connection, and the resume goes on where each stopped.
TEST_F(SegmentedDownloadTest, APauseHoldsEveryConnection)
{
    SegmentJob job(&game_, NewItem(), kCap);
    job.Start();
    ASSERT_TRUE(PumpUntil([&] { return Gets() >= 4 && job.Done() > 6 * 1024 * 1024; }, kJobMs));
    ASSERT_TRUE(Threader(&job.slot, &job.lock).Pause());
    ASSERT_TRUE(PumpUntil([&] { return job.Count(STATUS_PAUSED) == 1; }, kJobMs));
    // The worker holds its connections at its next turn; then nothing more reaches the disk.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= settled; }, kJobMs);
    uint64_t held = 0;
    static_cast<DownloadThread*>(job.slot)->WithItemsLocked([&] { held = job.Item().Have(); });
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    PumpUntil([&] { return std::chrono::steady_clock::now() >= later; }, kJobMs);
    uint64_t stillHeld = 0;
    static_cast<DownloadThread*>(job.slot)->WithItemsLocked([&] { stillHeld = job.Item().Have(); });
    EXPECT_EQ(stillHeld, held);
    EXPECT_LT(held, kSize);

    ASSERT_TRUE(Threader(&job.slot, &job.lock).Resume());
    ASSERT_TRUE(job.Finish());
    ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));
    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), content_), kSame);
    EXPECT_TRUE(AskedTwice(Ranges()).empty());
}

// A stop with every connection busy keeps the head and the segments beyond it; the next run
// asks only for the gaps.
TEST_F(SegmentedDownloadTest, AStopKeepsEverySegmentForTheNextRun)
{
    const wxString recordPath = temp_.File("resumer.xml");
    {
        SegmentJob job(&game_, NewItem(), kCap);
        job.Start();
        ASSERT_TRUE(PumpUntil([&] { return Gets() >= 4 && job.Done() > 6 * 1024 * 1024; }, kJobMs));
        ASSERT_TRUE(Threader(&job.slot, &job.lock).Stop());
        ASSERT_TRUE(job.Finish());
        EXPECT_FALSE(job.Item().Segments().empty());
        ResumerInfo record;
        record.SetDownloadDir(temp_.Path());
        record.files.emplace_back();
        record.files.back().url = job.Item().url;
        job.Item().UpdateRecord(record.files.back());
        ASSERT_TRUE(record.Save(recordPath));
    }
    const ResumerInfo loaded = ResumerInfo::Load(recordPath);
    ASSERT_EQ(loaded.files.size(), 1u);
    const ResumeFile& kept = loaded.files.front();
    ASSERT_FALSE(kept.segments.empty());
    uint64_t have = kept.downloadedSize;
    for (const auto& range : kept.segments) {
        EXPECT_EQ(content_.compare(range.first, range.second - range.first, ReadFile(temp_.File("big.bin")),
                                   range.first, range.second - range.first),
                  0);
        have += range.second - range.first;
    }

    server_.ClearRecords();
    auto item = NewItem();
    item->SetAnnouncedSize(static_cast<double>(kSize), wxString());
    item->TakeRecord(kept);
    item->sha256 = Sha256Hex(content_);
    SegmentJob resumed(&game_, std::move(item), SpeedLimiter::kUnlimited);
    resumed.Start();
    ASSERT_TRUE(resumed.Finish());
    ASSERT_TRUE(resumed.events.Has(ID_DOWNLOAD_COMPLETE));
    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), content_), kSame);

    const std::vector<Range> ranges = Ranges();
    EXPECT_TRUE(AskedTwice(ranges).empty());
    uint64_t asked = 0;
    for (const Range& range : ranges) {
        asked += range.last - range.first + 1;
        EXPECT_GE(range.first, kept.downloadedSize);
        for (const auto& segment : kept.segments)
            EXPECT_TRUE(range.last < segment.first || range.first >= segment.second)
                << range.first << "-" << range.last << " asks again for " << segment.first;
    }
    EXPECT_EQ(asked, kSize - have);
}

} // namespace
