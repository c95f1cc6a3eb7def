#include "seed/SeedReporter.h"

#include "app/DeploymentSettings.h"
#include "config/GameConfig.h"
#include "download/Status.h"
#include "seed/PostHTTP.h"
#include "seed/ReadThrowInterval.h"
#include "tests/support/FakeCollector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using testsupport::FakeCollector;
using testsupport::LogCapture;
using testsupport::TestServer;

namespace {

using Lines = std::vector<std::string>;
const int kWaitMs = 20000;
const int kSlowCollectorMs = 10000;
// Lowered waits for the slow collector, far below its delay: a request or wind-down that waited
// for the collector shows as kSlowCollectorMs.
const long kTestPhaseMs = 1000;
const long kTestWindDownMs = 500;
const char* const kFileA = "http://127.0.0.1/game/a.zip";
const char* const kFileB = "http://127.0.0.1/game/b.zip";

Status Record(int32_t code, const char* url = kFileA)
{
    Status record(100, 10, 5, 50, 10, url, "g");
    record.SetCode(code);
    return record;
}

class SeedReporterTest : public ::testing::Test
{
  protected:
    SeedReporterTest()
    {
        config_.installer = std::make_shared<Installer>();
        SetInstallerValue("ServiceCode", "QRL-01");
        SetInstallerValue("CFURL", collector_.ReportUrl());
        SetInstallerValue("UseSeedCollector", "TRUE");
        config_.seeds = {{"GetSeedKey", collector_.KeyUrl()},
                         {"poststart", server_.Url("/collector/poststart")},
                         {"postseed", server_.Url("/collector/postseed")},
                         {"postend", server_.Url("/collector/postend")},
                         {"getthrowinterval", collector_.ThrowIntervalUrl()}};
    }

    void SetInstallerValue(const std::string& id, const std::string& text)
    {
        for (InstallerCtrl& ctrl : config_.installer->ctrls) {
            if (ctrl.id == id) {
                ctrl.text = text;
                return;
            }
        }
        config_.installer->ctrls.push_back({id, text});
    }
    void RemoveSeed(const std::string& type)
    {
        std::vector<SeedEntry> kept;
        for (const SeedEntry& entry : config_.seeds)
            if (entry.type != type)
                kept.push_back(entry);
        config_.seeds = kept;
    }

    // The window's order: the reporter with the window, set-up in two halves.
    std::unique_ptr<SeedReporter> MakeReporter(const std::string& key = DeploymentSettings::CollectorKey(),
                                               long postPhaseMs = 0)
    {
        auto reporter = std::make_unique<SeedReporter>(config_, &window_, key);
        if (postPhaseMs > 0)
            reporter->SetPostPhaseTimeoutMs(postPhaseMs);
        reporter->SetUpReporting();
        reporter->SetUpCollectorKey();
        return reporter;
    }
    // Ending abandons key requests still to come, so tests that count on them wait first.
    static bool Settle(const SeedReporter& reporter)
    {
        return testsupport::PumpUntil([&] { return reporter.PendingSteps() == 0; }, kWaitMs);
    }
    bool WaitLines(size_t count)
    {
        return testsupport::PumpUntil([&] { return log_.Lines().size() >= count; }, kWaitMs);
    }

    TestServer server_;
    FakeCollector collector_{server_};
    GameConfig config_;
    wxEvtHandler window_;
    LogCapture log_;
};

TEST_F(SeedReporterTest, DownloadIsAccompaniedByItsReportsAndKeyRequests)
{
    collector_.SetSeqUid("SEQ-9");
    auto reporter = MakeReporter();
    EXPECT_EQ(reporter->CollectorKeyBlob().size(), 148u);
    EXPECT_TRUE(reporter->IsPostThreadRunning());

    reporter->OnDownloadRequested();
    reporter->ClearStatusKey();
    reporter->OnStatus(Record(STATUS_FILE_START, kFileA));
    reporter->OnStatus(Record(STATUS_PROGRESS, kFileA));
    reporter->OnStatus(Record(STATUS_FILE_DONE, kFileA));
    reporter->OnStatus(Record(STATUS_FILE_START, kFileB));
    reporter->OnStatus(Record(STATUS_PAUSED, kFileB));
    reporter->OnStatus(Record(STATUS_FILE_RESUME, kFileB));
    reporter->OnStatus(Record(STATUS_FILE_DONE, kFileB));
    reporter->OnStatus(Record(STATUS_UNCOMPRESS_PROGRESS, kFileB));
    reporter->OnDownloadComplete();
    ASSERT_TRUE(Settle(*reporter));
    reporter->EndReporting();
    EXPECT_FALSE(reporter->IsPostThreadRunning());

    EXPECT_EQ(collector_.FunctionTypes(), (std::vector<int>{1001, 2001, 2202, 2202, 2202, 2002}));
    const std::vector<FakeCollector::Report> reports = collector_.Reports();
    EXPECT_EQ(reports[0].value["info"]["service"].asString(), "QRL-01");
    EXPECT_EQ(reports[2].message, kFileA);
    EXPECT_EQ(reports[3].message, kFileB);
    EXPECT_EQ(reports[5].seqUid, "SEQ-9");
    EXPECT_EQ(collector_.KeyRequestCount(), 3u); // two file starts and one resume
    EXPECT_EQ(log_.Lines(), Lines{});
}

TEST_F(SeedReporterTest, ErrorRecordQueuesAnErrorReport)
{
    auto reporter = MakeReporter();
    reporter->OnDownloadRequested();
    reporter->OnStatus(Record(STATUS_FILE_START, kFileA));
    reporter->OnStatus(Record(STATUS_ERROR, kFileA));
    reporter->OnStatus(Record(STATUS_ENDED, kFileA));
    reporter->EndReporting();
    EXPECT_EQ(collector_.FunctionTypes(), (std::vector<int>{1001, 2001, 2203, 2202}));
    EXPECT_EQ(collector_.Reports()[2].message, kFileA);
}

TEST_F(SeedReporterTest, WithoutKeyEntryWarnsOnceAndLogsTwoErrorsPerFileStart)
{
    RemoveSeed("GetSeedKey");
    auto reporter = MakeReporter();
    reporter->OnStatus(Record(STATUS_FILE_START));
    reporter->OnStatus(Record(STATUS_FILE_RESUME));
    reporter->EndReporting();
    EXPECT_EQ(log_.Lines(), (Lines{"[W] Fail to find url for get seed key",
                                   "[E] Can't request download status key", "[E] Insufficient key",
                                   "[E] Can't request download status key", "[E] Insufficient key"}));
    EXPECT_EQ(collector_.KeyRequestCount(), 0u);
}

TEST_F(SeedReporterTest, KeyEntryWithEmptyUrlIsNoWarningButNoRequestEither)
{
    RemoveSeed("GetSeedKey");
    config_.seeds.push_back({"getseedkey", ""});
    auto reporter = MakeReporter();
    reporter->OnStatus(Record(STATUS_FILE_START));
    reporter->EndReporting();
    EXPECT_EQ(log_.Lines(), (Lines{"[E] Can't request download status key", "[E] Insufficient key"}));
}

TEST_F(SeedReporterTest, FailedKeyRequestEmptiesTheKeyUntilALaterOneSucceeds)
{
    auto reporter = MakeReporter();
    collector_.SetKeyReply(500, "");
    reporter->OnStatus(Record(STATUS_FILE_START));
    reporter->OnStatus(Record(STATUS_FILE_DONE));
    ASSERT_TRUE(WaitLines(3));
    collector_.SetKeyReply(200, R"({"Result":"false","Key":"K2"})");
    reporter->OnStatus(Record(STATUS_FILE_START, kFileB));
    reporter->OnStatus(Record(STATUS_FILE_DONE, kFileB));
    ASSERT_TRUE(Settle(*reporter));
    reporter->EndReporting();
    EXPECT_EQ(log_.Lines(), (Lines{"[E] Fail to request download status key", "[E] Insufficient key",
                                   "[E] Insufficient key"}));
}

TEST_F(SeedReporterTest, MissingReportEndpointsAreNamed)
{
    RemoveSeed("postseed");
    RemoveSeed("postend");
    config_.seeds.push_back({"postend", ""}); // an empty URL counts as missing
    config_.throwInterval.interval = 0;       // every progress record takes its step
    auto reporter = MakeReporter();
    reporter->OnStatus(Record(STATUS_FILE_START));
    reporter->OnStatus(Record(STATUS_PROGRESS));
    reporter->OnStatus(Record(STATUS_FILE_DONE));
    ASSERT_TRUE(Settle(*reporter));
    reporter->EndReporting();
    EXPECT_EQ(log_.Lines(),
              (Lines{"[E] Fail to find seed url for postseed", "[E] Fail to find seed url for postend"}));
}

TEST_F(SeedReporterTest, ReportsAreOffUnlessAllThreeInstallerValuesSayTrue)
{
    struct Case
    {
        const char* name;
        const char* removed;
        const char* use;
    };
    const Case cases[] = {
        {"use false", nullptr, "false"},
        {"use yes", nullptr, "yes"},
        {"no service code", "ServiceCode", "true"},
        {"no CFURL", "CFURL", "true"},
        {"no switch", "UseSeedCollector", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetInstallerValue("UseSeedCollector", c.use);
        const auto saved = config_.installer->ctrls;
        if (c.removed) {
            std::vector<InstallerCtrl> kept;
            for (const InstallerCtrl& ctrl : config_.installer->ctrls)
                if (ctrl.id != c.removed)
                    kept.push_back(ctrl);
            config_.installer->ctrls = kept;
        }
        auto reporter = MakeReporter();
        EXPECT_TRUE(reporter->IsPostThreadRunning());
        reporter->OnDownloadRequested();
        reporter->OnStatus(Record(STATUS_FILE_DONE));
        reporter->OnDownloadComplete();
        reporter->EndReporting();
        EXPECT_FALSE(reporter->IsPostThreadRunning());
        EXPECT_EQ(reporter->Queue().Pending(), 0u);
        EXPECT_TRUE(collector_.Reports().empty());
        config_.installer->ctrls = saved;
    }
    config_.installer.reset();
    auto reporter = MakeReporter();
    reporter->OnDownloadRequested();
    reporter->EndReporting();
    EXPECT_TRUE(collector_.Reports().empty());
}

TEST_F(SeedReporterTest, CollectorUrlThatIsNoUrlIsDroppedQuietly)
{
    SetInstallerValue("CFURL", "collector at port eighty");
    auto reporter = MakeReporter();
    reporter->OnDownloadRequested();
    reporter->OnStatus(Record(STATUS_FILE_START));
    reporter->OnStatus(Record(STATUS_FILE_DONE));
    reporter->OnDownloadComplete();
    ASSERT_TRUE(Settle(*reporter));
    reporter->EndReporting();
    EXPECT_EQ(log_.Lines(), Lines{});
    EXPECT_TRUE(collector_.Reports().empty());
    EXPECT_EQ(collector_.KeyRequestCount(), 1u);
}

TEST_F(SeedReporterTest, BadCollectorKeyIsLoggedAndReportingGoesOn)
{
    auto reporter = MakeReporter("not a key");
    EXPECT_EQ(log_.Lines(), Lines{"[E] Fail to calculate public key"});
    reporter->OnDownloadRequested();
    reporter->EndReporting();
    EXPECT_EQ(collector_.FunctionTypes(), (std::vector<int>{1001, 2001}));
}

TEST_F(SeedReporterTest, ProgressStepWaitsForTheIntervalFromWindowCreation)
{
    RemoveSeed("GetSeedKey");       // every step then logs "Insufficient key"
    auto reporter = MakeReporter(); // the configuration's initial interval: 20 seconds
    log_.Clear();
    for (int i = 0; i < 50; ++i)
        reporter->OnStatus(Record(STATUS_PROGRESS));
    // A file start behind them: once its lines are there, every earlier step has run.
    reporter->OnStatus(Record(STATUS_FILE_START));
    ASSERT_TRUE(WaitLines(2));
    EXPECT_EQ(log_.Lines(), (Lines{"[E] Can't request download status key", "[E] Insufficient key"}));
    reporter->EndReporting();
}

TEST_F(SeedReporterTest, ProgressStepsAtMostOncePerIntervalFromTheCollectorsReply)
{
    // A one-second interval, read from the collector's reply as the configuration loader does.
    collector_.SetThrowIntervalReply(200,
                                     R"({"Result":true,"ResultCode":0,"Description":"","Milisecond":1})");
    std::string reply;
    ASSERT_TRUE(PostHTTP().Post(collector_.ThrowIntervalUrl(), "{}", reply));
    ASSERT_TRUE(ReadThrowInterval(reply, config_.throwInterval));
    ASSERT_EQ(config_.throwInterval.interval, 1);
    RemoveSeed("GetSeedKey");
    const auto beforeWindow = std::chrono::steady_clock::now();
    auto reporter = MakeReporter();
    const auto afterWindow = std::chrono::steady_clock::now();
    log_.Clear();
    const auto msSince = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)
            .count();
    };
    // Records about as often as a download sends them, for well past one interval.
    const long long kFeedMs = 2500;
    const int kRecordGapMs = 20;
    while (msSince(afterWindow) < kFeedMs) {
        reporter->OnStatus(Record(STATUS_PROGRESS));
        testsupport::PumpUntil([] { return false; }, kRecordGapMs);
    }
    const long long windowAgeMs = msSince(beforeWindow);
    reporter->EndReporting();
    const size_t steps = log_.Count("[E] Insufficient key");
    // Records kept coming past one interval, so the gate opened; it cannot have opened more
    // often than whole intervals fit into the window's age.
    EXPECT_GE(steps, 1u);
    EXPECT_LE(steps, static_cast<size_t>(windowAgeMs / 1000));
}

TEST_F(SeedReporterTest, SlowCollectorNeverBlocksTheWindow)
{
    collector_.SetDelay(FakeCollector::kKeyPath, kSlowCollectorMs);
    collector_.SetDelay(FakeCollector::kReportPath, kSlowCollectorMs);
    auto reporter = MakeReporter(DeploymentSettings::CollectorKey(), kTestPhaseMs);
    reporter->SetWindDownMs(kTestWindDownMs);
    const auto start = std::chrono::steady_clock::now();
    reporter->OnDownloadRequested();
    reporter->OnStatus(Record(STATUS_FILE_START));
    reporter->OnStatus(Record(STATUS_FILE_DONE));
    const auto returned = std::chrono::steady_clock::now();
    // Had the key request run here, its failure would be in the log already.
    EXPECT_EQ(log_.Lines(), Lines{});
    ASSERT_TRUE(WaitLines(3));
    const auto logged = std::chrono::steady_clock::now();
    EXPECT_EQ(log_.Lines(), (Lines{"[E] Fail to request download status key", "[E] Insufficient key",
                                   "[E] Insufficient key"}));
    reporter->EndReporting();
    const auto ms = [](auto from, auto to) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
    };
    // A call that waited for the collector would take a phase time-out at least.
    EXPECT_LT(ms(start, returned), kTestPhaseMs);
    // The key request failed by its own (lowered) time-out, long before the collector answered.
    EXPECT_LT(ms(start, logged), kSlowCollectorMs);
    EXPECT_FALSE(reporter->IsPostThreadRunning());
}

// The end does not wait for a collector that holds a report and a key request: the key request
// is abandoned at once, the report gets the wind-down, then it is cut and the queue dropped.
TEST_F(SeedReporterTest, TheEndCutsWhatTheCollectorHoldsAfterTheWindDown)
{
    collector_.SetDelay(FakeCollector::kKeyPath, kSlowCollectorMs);
    collector_.SetDelay(FakeCollector::kReportPath, kSlowCollectorMs);
    // Phases far past the wind-down, so an end that waits for a request shows as a phase.
    const long kLongPhaseMs = 8000;
    auto reporter = MakeReporter(DeploymentSettings::CollectorKey(), kLongPhaseMs);
    reporter->SetWindDownMs(kTestWindDownMs);
    reporter->OnDownloadRequested();
    reporter->OnStatus(Record(STATUS_FILE_START));
    // Counted on arrival: the collector records a request's body only once it answers.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            return server_.RequestCount(FakeCollector::kKeyPath) == 1 &&
                   server_.RequestCount(FakeCollector::kReportPath) == 1;
        },
        kWaitMs));
    const auto start = std::chrono::steady_clock::now();
    reporter->EndReporting();
    const auto endedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Waiting for either request lasts until its phase runs out; the wind-down and a progress
    // call of the abandoned requests (about a second) take far less.
    EXPECT_LT(endedMs, kLongPhaseMs / 2);
    EXPECT_FALSE(reporter->IsPostThreadRunning());
    EXPECT_EQ(log_.Count("[E] Seed reports still queued at close are dropped"), 1u);
    EXPECT_EQ(server_.RequestCount(FakeCollector::kReportPath), 1u);
}

} // namespace
