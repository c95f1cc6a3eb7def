#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "tests/support/FakeGame.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::EventRecorder;
using testsupport::FakeGame;
using testsupport::FirstDifference;
using testsupport::kSame;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestServer;

using Clock = std::chrono::steady_clock;

const int kJobMs = 60000;
const char* const kConfigPath = "/config.xml";
// Over the cap: more than this lets saved-up or uncounted bytes through.
const double kAverageTolerance = 0.05;
const double kSecondTolerance = 0.10;
// Under the cap: a limiter that charges bytes twice or shares the cap out wrongly gives half of
// it or less; a worker on a loaded two-core machine keeps above this share.
const double kLeastShare = 0.70;
// A new cap is in force this long after it was set.
const double kTakesEffectSeconds = 2.0;
// The first second is left out of averages: the transfer is still connecting.
const double kSettleSeconds = 1.0;

// The bytes the worker had at each of its records, and when the worker sent the record.
struct Sample {
    double seconds;
    uint64_t done;
    int code;
    uint64_t speed;
};

class CappedJob
{
  public:
    CappedJob(const Games* game, std::shared_ptr<SpeedLimiter> limiter) : game_(game), limiter_(std::move(limiter))
    {
        events.onEvent = [this](const EventRecorder::Entry& entry) {
            const double seconds = std::chrono::duration<double>(entry.sent - started_).count();
            samples.push_back({seconds, entry.status.GetTotalDone(), entry.status.GetCode(), entry.status.GetSpeed()});
        };
    }
    ~CappedJob() { Threader(&slot, &lock).Stop(); }

    void Add(const std::string& url, const std::string& path, uint64_t size)
    {
        owned_.push_back(std::make_unique<DownloadItem>());
        DownloadItem* item = owned_.back().get();
        item->group = "base";
        item->id = path;
        item->url = url;
        item->path = path;
        item->size = size;
        items_.push_back(item);
    }

    void Start()
    {
        auto* worker = new DownloadThread(game_, &items_, &events, &slot, &lock);
        worker->SetSpeedLimiter(limiter_);
        slot = worker;
        started_ = Clock::now();
        ASSERT_TRUE(Threader(&slot, &lock).Start());
    }

    bool Finish() { return testsupport::WaitForWorkerEnd(events, slot, lock, kJobMs); }

    double Now() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    // Bytes and seconds between the first record at or after `from` and the last at or before `to`.
    std::pair<double, double> Span(double from, double to) const
    {
        const Sample* first = nullptr;
        const Sample* last = nullptr;
        for (const Sample& sample : samples) {
            if (!first && sample.seconds >= from)
                first = &sample;
            if (sample.seconds <= to)
                last = &sample;
        }
        if (!first || !last || last->seconds <= first->seconds)
            return {0, 0};
        return {static_cast<double>(last->done - first->done), last->seconds - first->seconds};
    }

    double Rate(double from, double to) const
    {
        const auto span = Span(from, to);
        return span.second > 0 ? span.first / span.second : -1;
    }

    // The fastest stretch of at least a second that starts at a record within [from, to) and
    // ends at the first record a second later, before `to`.
    double FastestSecond(double from, double to) const
    {
        double fastest = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].seconds < from)
                continue;
            for (size_t j = i + 1; j < samples.size() && samples[j].seconds <= to; ++j) {
                const double span = samples[j].seconds - samples[i].seconds;
                if (span >= 1.0) {
                    fastest = std::max(fastest, (samples[j].done - samples[i].done) / span);
                    break;
                }
            }
        }
        return fastest;
    }

    double SecondsOf(int code) const
    {
        for (const Sample& sample : samples)
            if (sample.code == code)
                return sample.seconds;
        return -1;
    }

    EventRecorder events;
    std::vector<Sample> samples;
    Thread* slot = nullptr;
    wxCriticalSection lock;

  private:
    const Games* game_;
    std::shared_ptr<SpeedLimiter> limiter_;
    std::vector<std::unique_ptr<DownloadItem>> owned_;
    std::vector<DownloadItem*> items_;
    Clock::time_point started_;
};

// The rate keeps the cap (see kAverageTolerance) and does not fall far under it (kLeastShare).
void ExpectCapped(double rate, double cap)
{
    EXPECT_LE(rate, cap * (1 + kAverageTolerance));
    EXPECT_GE(rate, cap * kLeastShare);
}

class SpeedLimitTest : public ::testing::Test
{
  protected:
    SpeedLimitTest() : game_(server_.Url(kConfigPath)) { server_.AddFile(kConfigPath, "<config/>"); }

    std::string Serve(const std::string& name, const std::string& content)
    {
        server_.AddFile("/files/" + name, content);
        return server_.Url("/files/" + name);
    }

    // The Range header of every GET of the file.
    std::vector<std::string> Ranges(const std::string& name) const
    {
        std::vector<std::string> ranges;
        for (const auto& request : server_.RequestsFor("/files/" + name))
            if (request.method == "GET")
                ranges.push_back(request.headers.count("range") ? request.headers.at("range") : "(none)");
        return ranges;
    }

    TestServer server_;
    TempDir temp_;
    FakeGame game_;
};

TEST_F(SpeedLimitTest, TheCapHoldsAcrossFilesAndAPause)
{
    const uint64_t cap = 3000000;
    const std::string first = TestServer::GenerateContent(6000000, 1);
    const std::string second = TestServer::GenerateContent(6000000, 2);
    auto limiter = std::make_shared<SpeedLimiter>(cap);
    CappedJob job(&game_, limiter);
    job.Add(Serve("first.bin", first), temp_.File("first.bin"), first.size());
    job.Add(Serve("second.bin", second), temp_.File("second.bin"), second.size());

    job.Start();
    // A pause in the middle of the first file must not let saved-up bytes through afterwards.
    ASSERT_TRUE(PumpUntil([&] { return job.Now() >= 1.5; }, kJobMs));
    ASSERT_TRUE(Threader(&job.slot, &job.lock).Pause());
    ASSERT_TRUE(PumpUntil([&] { return job.SecondsOf(STATUS_PAUSED) >= 0 && job.Now() >= 2.5; }, kJobMs));
    ASSERT_TRUE(Threader(&job.slot, &job.lock).Resume());
    ASSERT_TRUE(job.Finish());
    ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));

    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("first.bin")), first), kSame);
    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("second.bin")), second), kSame);
    EXPECT_EQ(Ranges("first.bin"), std::vector<std::string>{"bytes=0-6000000"});
    EXPECT_EQ(Ranges("second.bin"), std::vector<std::string>{"bytes=0-6000000"});

    const double paused = job.SecondsOf(STATUS_PAUSED);
    const double resumed = job.SecondsOf(STATUS_FILE_RESUME);
    const double end = job.samples.back().seconds;
    ASSERT_GT(resumed, paused);
    // The average over the time the job was not paused, after its first second.
    const auto before = job.Span(kSettleSeconds, paused);
    const auto after = job.Span(resumed, end);
    const double rate = (before.first + after.first) / (before.second + after.second);
    ExpectCapped(rate, cap);
    EXPECT_LE(job.FastestSecond(0, end), cap * (1 + kSecondTolerance));
    // The records tell the capped rate, which the remaining time is computed from.
    for (const Sample& sample : job.samples)
        if (sample.code == STATUS_PROGRESS && sample.seconds > resumed + kSettleSeconds &&
            sample.seconds < end - kSettleSeconds) {
            EXPECT_LE(static_cast<double>(sample.speed), cap * (1 + kSecondTolerance)) << sample.seconds;
            EXPECT_GE(static_cast<double>(sample.speed), cap * kLeastShare) << sample.seconds;
        }
}

TEST_F(SpeedLimitTest, ACapChangedMidFileTakesEffectWithinTwoSeconds)
{
    const uint64_t fast = 4000000;
    const uint64_t slow = 1000000;
    const std::string content = TestServer::GenerateContent(24000000, 3);
    auto limiter = std::make_shared<SpeedLimiter>(fast);
    CappedJob job(&game_, limiter);
    job.Add(Serve("big.bin", content), temp_.File("big.bin"), content.size());

    const double slowFrom = 2.5;
    const double liftFrom = slowFrom + kTakesEffectSeconds + 2.5;
    job.Start();
    ASSERT_TRUE(PumpUntil([&] { return job.Now() >= slowFrom; }, kJobMs));
    const double slowed = job.Now();
    limiter->SetLimit(slow);
    ASSERT_TRUE(PumpUntil([&] { return job.Now() >= liftFrom; }, kJobMs));
    const double lifted = job.Now();
    limiter->SetLimit(SpeedLimiter::kUnlimited);
    ASSERT_TRUE(job.Finish());
    ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));

    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), content), kSame);
    // One request: the change never restarted the transfer.
    EXPECT_EQ(Ranges("big.bin"), std::vector<std::string>{"bytes=0-24000000"});

    ExpectCapped(job.Rate(kSettleSeconds, slowed), fast);
    EXPECT_LE(job.FastestSecond(0, slowed), fast * (1 + kSecondTolerance));
    const double settled = slowed + kTakesEffectSeconds;
    ExpectCapped(job.Rate(settled, lifted), slow);
    EXPECT_LE(job.FastestSecond(settled, lifted), slow * (1 + kSecondTolerance));
    // Lifted, the rest goes at the line's speed.
    EXPECT_LT(job.samples.back().seconds - lifted, 5.0);
}

// A big file goes over several connections; the cap holds for all of them together.
TEST_F(SpeedLimitTest, TheCapIsSharedByTheConnectionsOfABigFile)
{
    const uint64_t cap = 12000000;
    const uint64_t size = DownloadThread::kSegmentThreshold + 4 * 1024 * 1024;
    const std::string content = TestServer::GenerateContent(size, 4);
    CappedJob job(&game_, std::make_shared<SpeedLimiter>(cap));
    job.Add(Serve("big.bin", content), temp_.File("big.bin"), content.size());
    job.Start();
    ASSERT_TRUE(job.Finish());
    ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));

    EXPECT_EQ(FirstDifference(ReadFile(temp_.File("big.bin")), content), kSame);
    EXPECT_GT(Ranges("big.bin").size(), 1u);
    const double end = job.samples.back().seconds;
    ExpectCapped(job.Rate(kSettleSeconds, end), cap);
    EXPECT_LE(job.FastestSecond(0, end), cap * (1 + kSecondTolerance));
}

} // namespace
