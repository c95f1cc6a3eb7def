/*
 * Runs PostSeedThread on a real thread against FakeCollector and checks which reports reach the
 * collector, in what order, and with which sequence identifier. Tests fill SeedJobQueue with jobs;
 * Start() then builds a counting subclass, stores it in slot_ and launches it through Threader.
 * Ended() reads slot_ under lock_ and treats null as the thread having finished. processed_ counts
 * finished jobs, so a test can wait for a point in mid-stream. TearDown pushes a stop and stops
 * any thread that a failed test left running.
 */
#include "seed/PostSeedThread.h"

#include "download/Threader.h"
#include "seed/SeedJobQueue.h"
#include "tests/support/FakeCollector.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using testsupport::FakeCollector;
using testsupport::TestServer;

namespace {

// Upper bound for every wait on the thread, so a hung thread fails the test instead of hanging it.
const int kWaitMs = 20000;

// Counts the jobs it has carried out, so a test knows when one is done.
class CountingPostSeedThread : public PostSeedThread
{
  public:
    using PostSeedThread::PostSeedThread;
    // First, as in every worker: until the slot is released the owner may still call a hook.
    ~CountingPostSeedThread() override { ReleaseSlot(); }
    // Start() sets this before the thread is launched, because ProcessJob increments through it.
    std::atomic<int>* processed = nullptr;

  protected:
    void ProcessJob() override
    {
        // Counted only after the base class has handled the job, so a count of n means n jobs
        // fully done, posts included.
        PostSeedThread::ProcessJob();
        ++*processed;
    }
};

// "YY-MM-DD hh:mm:ss.mmm"
bool IsSeedTime(const std::string& text)
{
    // Each '0' in the pattern stands for any digit, and every other character must match exactly:
    // "12-34-56 78:90:12.345" passes, "12-34-56T78:90:12.345" fails at the T, and a shorter text
    // fails on size.
    const std::string pattern = "00-00-00 00:00:00.000";
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == '0' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

tJOB Job(tJOB::tCOMMANDS command, const wxString& text = wxString())
{
    tJOB job;
    job.command = command;
    job.text = text;
    return job;
}

class PostSeedThreadTest : public ::testing::Test
{
  protected:
    void Start(bool enabled, const std::string& url)
    {
        // The thread gets the queue, the enabled flag, the service name later checked in each
        // report, the report URL, and the addresses of slot_, window_ and lock_.
        auto* thread = new CountingPostSeedThread(queue_, enabled, "QRL-01", url, &slot_, &window_, &lock_);
        thread->processed = &processed_;
        slot_ = thread;
        ASSERT_TRUE(Threader(&slot_, &lock_).Start());
    }
    bool Ended()
    {
        wxCriticalSectionLocker locker(lock_);
        return slot_ == nullptr;
    }
    bool WaitEnded()
    {
        return testsupport::PumpUntil([this] { return Ended(); }, kWaitMs);
    }
    bool WaitProcessed(int count)
    {
        return testsupport::PumpUntil([&] { return processed_.load() >= count; }, kWaitMs);
    }
    void TearDown() override
    {
        // Only a thread still running gets a stop job followed by Threader's Stop.
        if (!Ended()) {
            queue_.Push(Job(tJOB::CMD_STOP));
            Threader(&slot_, &lock_).Stop();
        }
    }

    TestServer server_;
    // FakeCollector is built on server_, so server_ must be declared before it; member order
    // guarantees this.
    FakeCollector collector_{server_};
    wxEvtHandler window_;
    SeedJobQueue queue_{&window_};
    wxCriticalSection lock_;
    Thread* slot_ = nullptr;
    std::atomic<int> processed_{0};
};

TEST_F(PostSeedThreadTest, RegistersFirstAndSendsEveryReportWithTheSequenceIdentifier)
{
    collector_.SetSeqUid("SEQ-77");
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_END, "http://127.0.0.1/game/part1.zip"));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_COMPLETE));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_ERROR, "http://127.0.0.1/game/part2.zip"));
    queue_.Push(Job(tJOB::CMD_STOP));
    // Every job is queued before Start, so the thread finds them all waiting and handles them in
    // push order, ending at the stop.
    Start(true, collector_.ReportUrl());
    ASSERT_TRUE(WaitEnded());

    // The function types follow the push order: register 1001, download start 2001, end 2202,
    // complete 2002, error 2203.
    EXPECT_EQ(collector_.FunctionTypes(), (std::vector<int>{1001, 2001, 2202, 2002, 2203}));
    const std::vector<FakeCollector::Report> reports = collector_.Reports();
    for (const FakeCollector::Report& report : reports) {
        ASSERT_TRUE(report.valid) << report.body;
        EXPECT_EQ(report.value["info"]["service"].asString(), "QRL-01");
        EXPECT_EQ(report.value["info"]["extension"].asString(), "");
        EXPECT_TRUE(IsSeedTime(report.value["info"]["time"].asString())) << report.json;
    }
    // Only the registration report lacks seq_uid; each later report carries the identifier from
    // the registration reply.
    EXPECT_FALSE(reports[0].value["function"].isMember("seq_uid"));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_EQ(reports[i].seqUid, "SEQ-77") << i;
    EXPECT_EQ(reports[1].message, "");
    EXPECT_EQ(reports[2].message, "http://127.0.0.1/game/part1.zip");
    EXPECT_EQ(reports[4].message, "http://127.0.0.1/game/part2.zip");
}

struct FailedRegistration
{
    const char* name;
    int status;
    std::string body;
};

TEST_F(PostSeedThreadTest, FailedRegistrationSilencesTheThread)
{
    // Each reply must be rejected: a non-200 status, an empty body, a result code other than the
    // string "0", the number 0, an empty seq_uid, or any reply that is not Base64 of a JSON object
    // whose result is an object.
    const FailedRegistration cases[] = {
        {"status 500", 500, FakeCollector::Encode(FakeCollector::RegistrationReply("0", "S"))},
        {"empty body", 200, ""},
        {"result code 1", 200, FakeCollector::Encode(FakeCollector::RegistrationReply("1", "S"))},
        {"result code the number 0", 200,
         FakeCollector::Encode(R"({"result":{"result_code":0,"seq_uid":"S"}})")},
        {"empty seq_uid", 200, FakeCollector::Encode(FakeCollector::RegistrationReply("0", ""))},
        {"reply not Base64", 200, "{\"result\":{\"result_code\":\"0\",\"seq_uid\":\"S\"}}"},
        {"decodes to no JSON", 200, FakeCollector::Encode("<html>maintenance</html>")},
        {"JSON array", 200, FakeCollector::Encode(R"([{"result":{"result_code":"0","seq_uid":"S"}}])")},
        {"result of the wrong type", 200, FakeCollector::Encode(R"({"result":"0"})")},
        {"garbage", 200, std::string("\x01\xff=\n%%%", 8)},
    };
    for (const FailedRegistration& c : cases) {
        SCOPED_TRACE(c.name);
        // ClearRecords does not empty the collector's report list, so before marks where this
        // case's reports begin.
        server_.ClearRecords();
        collector_.SetRegistrationRaw(c.status, c.body);
        const size_t before = collector_.Reports().size();
        processed_ = 0;
        queue_.Push(Job(tJOB::CMD_REGISTER));
        queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
        queue_.Push(Job(tJOB::CMD_DOWNLOAD_END, "u"));
        queue_.Push(Job(tJOB::CMD_REGISTER)); // nothing re-enables it
        queue_.Push(Job(tJOB::CMD_STOP));
        Start(true, collector_.ReportUrl());
        ASSERT_TRUE(WaitEnded());
        const std::vector<int> types = collector_.FunctionTypes();
        // Only the first registration reaches the collector. The other three jobs are still taken
        // and counted, so processed_ reaches 4, with the stop uncounted.
        EXPECT_EQ(std::vector<int>(types.begin() + static_cast<long>(before), types.end()),
                  std::vector<int>{1001});
        EXPECT_EQ(processed_.load(), 4);
    }
}

TEST_F(PostSeedThreadTest, UnreachableCollectorAtRegistrationSilencesTheThread)
{
    // The collector comes up on the same port only after the registration failed.
    TestServer probe;
    // A stopped probe leaves a free port, so the registration cannot connect; the late server on
    // the same port would receive any report the thread still sent.
    const int port = probe.Port();
    probe.Stop();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + FakeCollector::kReportPath;
    queue_.Push(Job(tJOB::CMD_REGISTER));
    Start(true, url);
    ASSERT_TRUE(WaitProcessed(1));

    TestServer late(port);
    FakeCollector collector(late);
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    queue_.Push(Job(tJOB::CMD_STOP));
    ASSERT_TRUE(WaitEnded());
    // Both jobs are processed, yet the late collector sees nothing.
    EXPECT_EQ(processed_.load(), 2);
    EXPECT_TRUE(collector.Reports().empty());
}

TEST_F(PostSeedThreadTest, DisabledThreadDrainsItsQueueAndEndsOnStop)
{
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_COMPLETE));
    queue_.Push(Job(tJOB::CMD_STOP));
    // When disabled, each non-stop job is taken and counted but posts nothing, and the stop leaves
    // the queue empty.
    Start(false, collector_.ReportUrl());
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(processed_.load(), 3);
    EXPECT_EQ(queue_.Pending(), 0u);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PostSeedThreadTest, StopBehindThreeWaitingJobsRunsAfterThem)
{
    // The collector is slow, so the three jobs are still waiting when the stop arrives.
    collector_.SetDelay(FakeCollector::kReportPath, 300);
    // The thread starts first here, so each report's 300 ms delay keeps later jobs waiting.
    Start(true, collector_.ReportUrl());
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_END, "u"));
    queue_.Push(Job(tJOB::CMD_STOP));
    // As the window ends: the stop job, then the runner waits for the thread.
    Threader(&slot_, &lock_).Stop();
    EXPECT_TRUE(Ended());
    // All three reports arrived in order, so the stop did not overtake jobs queued before it.
    EXPECT_EQ(collector_.FunctionTypes(), (std::vector<int>{1001, 2001, 2202}));
}

TEST_F(PostSeedThreadTest, UnknownCommandEndsTheThreadLikeStop)
{
    // 1234 is a command the thread does not know; it ends the thread, leaving the register job
    // queued, so Pending() is 1 and nothing is posted.
    queue_.Push(Job(static_cast<tJOB::tCOMMANDS>(1234)));
    queue_.Push(Job(tJOB::CMD_REGISTER));
    Start(true, collector_.ReportUrl());
    ASSERT_TRUE(WaitEnded());
    EXPECT_EQ(queue_.Pending(), 1u);
    EXPECT_TRUE(collector_.Reports().empty());
}

TEST_F(PostSeedThreadTest, SecondRegistrationReplacesTheSequenceIdentifier)
{
    collector_.SetSeqUid("FIRST");
    Start(true, collector_.ReportUrl());
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    // Each wait lets the previous registration finish before the reply changes.
    ASSERT_TRUE(WaitProcessed(2));
    collector_.SetSeqUid("SECOND");
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    // A failed third registration keeps the identifier the thread holds.
    ASSERT_TRUE(WaitProcessed(4));
    collector_.SetRegistrationRaw(500, "");
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
    queue_.Push(Job(tJOB::CMD_STOP));
    ASSERT_TRUE(WaitEnded());

    const std::vector<FakeCollector::Report> reports = collector_.Reports();
    // Registrations sit at even indices and download starts at odd ones, so reports 1, 3 and 5
    // each follow a registration.
    ASSERT_EQ(collector_.FunctionTypes(), (std::vector<int>{1001, 2001, 1001, 2001, 1001, 2001}));
    EXPECT_EQ(reports[1].seqUid, "FIRST");
    EXPECT_EQ(reports[3].seqUid, "SECOND");
    EXPECT_EQ(reports[5].seqUid, "SECOND");
}

} // namespace
