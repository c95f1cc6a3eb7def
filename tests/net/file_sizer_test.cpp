/*
 * Tests that FileSizer::Run finds the announced length of every URL, checked against
 * CURLer::GetAnnouncedLength asked one URL at a time. The first test runs that one-at-a-time pass
 * as the reference, then runs the sizer and compares sizes, log lines and progress reports. Log
 * lines and reports are compared sorted, because side-by-side requests finish in any order. The
 * second test times many slow answers to show that requests overlap. The third holds every request
 * open on HoldingServer to show that Stop ends Run promptly and makes it return false.
 */
#include "download/FileSizer.h"

#include "app/Libraries.h"
#include "download/CURLer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds one Libraries object before the first test and destroys it after the last, so every test
// here runs with it alive.
class LibrariesEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { libraries_ = std::make_unique<Libraries>(); }
    void TearDown() override { libraries_.reset(); }

  private:
    std::unique_ptr<Libraries> libraries_;
};
// gtest owns the registered environment; kLibraries exists only so that the registration runs
// during static initialization.
const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

using testsupport::FaultSwitches;
using testsupport::LogCapture;
using testsupport::TestServer;

// Each slow answer stalls 200 ms, so 200 files one at a time would take 40000 ms.
const int kHeadAnswerMs = 200;
const size_t kManyFiles = 200;
// Upper limit on how long Run may take to return after Stop.
const auto kStopBound = std::chrono::milliseconds(1000);

// Keeps the order of paths, so sizes[i] from Run belongs to paths[i].
std::vector<wxString> Urls(const TestServer& server, const std::vector<std::string>& paths)
{
    std::vector<wxString> urls;
    for (const std::string& path : paths)
        urls.push_back(wxString::FromUTF8(server.Url(path)));
    return urls;
}

// Every way a size is found or missed gives what one query at a time gives, and logs the same.
TEST(FileSizerTest, SizesAndLogsAsOneQueryAtATime)
{
    TestServer server;
    server.AddFile("/plain.bin", TestServer::GenerateContent(3000, 1));
    server.AddFile("/head-refused.bin", TestServer::GenerateContent(1234, 2));
    // HEAD is answered with 405; the pinned 1234 below shows that the length is still found.
    FaultSwitches refused;
    refused.headStatus = 405;
    server.SetFaults("/head-refused.bin", refused);
    server.AddFile("/head-zero.bin", TestServer::GenerateContent(777, 3));
    // HEAD gives status 0 and announces no length, limited by remaining to a single request.
    FaultSwitches zero;
    zero.headStatus = 0;
    zero.announceLength = 0;
    zero.remaining = 1;
    server.SetFaults("/head-zero.bin", zero);
    // An empty file must size to 0, not to the -1 that the missing and the 500 files give.
    server.AddFile("/empty.bin", std::string());
    server.AddFile("/broken.bin", TestServer::GenerateContent(10, 4));
    FaultSwitches broken;
    broken.status = 500;
    server.SetFaults("/broken.bin", broken);
    const std::vector<std::string> paths = {"/plain.bin", "/head-refused.bin", "/head-zero.bin", "/empty.bin",
                                            "/missing.bin", "/broken.bin"};
    const std::vector<wxString> urls = Urls(server, paths);

    // Gathers the log lines of the reference pass, which become the lines the sizer must also
    // write.
    LogCapture log;
    CURLer curler;
    std::vector<double> expected;
    for (const wxString& url : urls)
        expected.push_back(curler.GetAnnouncedLength(url));
    const std::vector<std::string> expectedLog = log.Lines();
    log.Clear();
    // Re-arms the single-request fault that the reference pass used up, so the sizer meets it too.
    server.SetFaults("/head-zero.bin", zero);

    std::vector<double> sizes;
    std::vector<wxString> told;
    // The callback records each reported URL; its two counters are ignored here.
    ASSERT_TRUE(FileSizer().Run(urls, sizes, [&](size_t, size_t, const wxString& url) { told.push_back(url); }));
    EXPECT_EQ(sizes, expected);
    // Pins the reference values as well, so the test fails if CURLer itself changes rather than
    // only when the two disagree.
    EXPECT_EQ(expected, (std::vector<double>{3000, 1234, 777, 0, -1, -1}));
    std::vector<std::string> sortedLog = log.Lines();
    std::vector<std::string> sortedExpected = expectedLog;
    // Sorted because concurrent requests log in completion order; the comparison still counts
    // duplicates, so a line logged twice fails.
    std::sort(sortedLog.begin(), sortedLog.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedLog, sortedExpected);
    // Each URL must be reported exactly once: a duplicate or a gap breaks the sorted equality.
    std::sort(told.begin(), told.end());
    std::vector<wxString> sortedUrls = urls;
    std::sort(sortedUrls.begin(), sortedUrls.end());
    EXPECT_EQ(told, sortedUrls);
}

// A far server: each answer comes late, so the files must be asked side by side.
TEST(FileSizerTest, ManySlowAnswersOverlap)
{
    TestServer server;
    FaultSwitches slow;
    slow.stallBeforeMs = kHeadAnswerMs;
    std::vector<std::string> paths;
    for (size_t i = 0; i < kManyFiles; ++i) {
        paths.push_back("/f" + std::to_string(i));
        // File i holds i + 1 bytes, which is the size expected below.
        server.AddFile(paths.back(), TestServer::GenerateContent(i + 1, static_cast<uint32_t>(i)));
        server.SetFaults(paths.back(), slow);
    }
    // 200 files × 200 ms = 40000 ms.
    const auto sequential = std::chrono::milliseconds(kHeadAnswerMs * kManyFiles);
    const auto started = std::chrono::steady_clock::now();
    std::vector<double> sizes;
    ASSERT_TRUE(FileSizer().Run(Urls(server, paths), sizes));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << kManyFiles << " files, each answered after " << kHeadAnswerMs << " ms: sized in " << took.count()
              << " ms, one at a time would take " << sequential.count() << " ms\n";
    for (size_t i = 0; i < kManyFiles; ++i)
        EXPECT_EQ(sizes[i], static_cast<double>(i + 1)) << paths[i];
    // The run must finish in under half of that, under 20000 ms, which only overlapping requests
    // achieve.
    EXPECT_LT(took.count(), sequential.count() / 2);
}

// Answers HEAD of "/held..." only when released, and tells when such a request has arrived.
class HoldingServer
{
  public:
    // The pool has twice kMaxInFlight threads, so every request the sizer has in flight gets a
    // handler thread of its own instead of queueing behind held ones.
    HoldingServer()
    {
        server_.new_task_queue = [] { return new httplib::ThreadPool(kHolderThreads); };
        // Each matching request counts itself and wakes WaitForArrival, then blocks under mutex_
        // until Release; the wait releases the lock, so many requests can be held at once.
        server_.Get(R"(/held\d+)", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            res.set_content(std::string(kHeldLength, 'x'), "application/octet-stream");
        });
        // Binds a free loopback port first so that Url is usable before listening starts on the
        // server thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // Release comes before stop, so held handlers return instead of staying blocked on changed_
    // while the server shuts down and the thread is joined.
    ~HoldingServer()
    {
        Release();
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void WaitForArrival()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return arrived_ > 0; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    static constexpr size_t kHolderThreads = FileSizer::kMaxInFlight * 2;
    // Body length of a released answer.
    static constexpr size_t kHeldLength = 5;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool released_ = false;
};

// A stop while the requests wait for their answers ends the run at once, not at the end of the
// client's next wait.
TEST(FileSizerTest, StopEndsWaitingRequests)
{
    HoldingServer server;
    std::vector<wxString> urls;
    // Twice the in-flight limit, so requests are still queued when Stop comes.
    for (size_t i = 0; i < FileSizer::kMaxInFlight * 2; ++i)
        urls.push_back(wxString::FromUTF8(server.Url("/held" + std::to_string(i))));
    FileSizer sizer;
    std::vector<double> sizes;
    // Run executes on another thread so that this thread can call Stop while Run waits on held
    // answers.
    auto run = std::async(std::launch::async, [&] { return sizer.Run(urls, sizes); });
    // Stops only once at least one request is blocked in the server, so the stop really meets a
    // waiting request.
    server.WaitForArrival();
    const auto stopped = std::chrono::steady_clock::now();
    sizer.Stop();
    // Gives Run at most kStopBound to return; took is printed for information only.
    const bool ended = run.wait_for(kStopBound) == std::future_status::ready;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    std::cout << "stopped with answers held: ended after " << took.count() << " ms\n";
    // Released before the assertions: if ASSERT_TRUE returns early, the future's destructor waits
    // for Run, which the released answers let finish.
    server.Release();
    ASSERT_TRUE(ended);
    // A stopped run reports failure.
    EXPECT_FALSE(run.get());
}

} // namespace
