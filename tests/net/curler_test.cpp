/*
 * Exercises the CURLer wrapper against local HTTP servers. It covers whole-file fetches into
 * memory, sizing by HEAD and by a first-byte GET, range transfers driven through a multi handle,
 * and the waits between performs. A global environment keeps a Libraries object alive for the
 * whole run, ahead of every test. The fixture owns a TestServer and a CURLer. RunTransfer adds one
 * easy handle to a fresh multi handle, alternates Perform and Wait until nothing runs, then reads
 * the done message for that handle. Failures are checked by the exact texts of the thrown errors
 * or of the captured log lines.
 */
#include "download/CURLer.h"

#include "app/Libraries.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <wx/stopwatch.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>
#endif

namespace {

// gtest calls SetUp before the first test and TearDown after the last, so every test in the binary
// runs while one Libraries object is alive.
class LibrariesEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { libraries_ = std::make_unique<Libraries>(); }
    void TearDown() override { libraries_.reset(); }

  private:
    std::unique_ptr<Libraries> libraries_;
};
// Registering during static initialization is what puts the environment in gtest's list; gtest
// takes ownership of the object passed in.
const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

// Each Wait lasts at most a second, so this bounds a transfer at about half a minute.
const int kMaxWaits = 30;
// Upper bound for PumpUntil when the server records a request only after its answer has gone out.
const int kRecordWaitMs = 5000;
// A wait that is not a silent second ends well before the one-second bound.
const long kEarlyWakeMs = 500;
// How long the test server holds back an answer: room for a silent second and more.
const int kStallMs = 4000;
#ifndef _WIN32
// Descriptors past select()'s reach, plus room for the sockets of a transfer.
const int kHighDescriptors = FD_SETSIZE + 16;

// Holds `count` descriptors open, so that the next socket numbers lie above them.
class DescriptorFiller
{
  public:
    // Raises the soft open-file limit to the hard limit first, so that `count` descriptors may
    // fit. A failed getrlimit or setrlimit is not reported here; it only shows up as fewer held
    // descriptors, which the caller checks through Held.
    explicit DescriptorFiller(int count)
    {
        rlimit limit{};
        if (count > 0 && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int i = 0; i < count; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            // Stops at the first failed open, for example when the limit is reached, so Held can
            // be smaller than count.
            if (fd < 0)
                break;
            held_.push_back(fd);
        }
    }
    ~DescriptorFiller()
    {
        for (int fd : held_)
            ::close(fd);
    }
    DescriptorFiller(const DescriptorFiller&) = delete;
    DescriptorFiller& operator=(const DescriptorFiller&) = delete;
    size_t Held() const { return held_.size(); }

  private:
    std::vector<int> held_;
};
#endif

struct Sink
{
    std::string data;
    // Has libcurl's write-callback shape, with context being the Sink handed to
    // CreateRangeTransfer. Returning size * count tells libcurl every byte was taken, so the
    // transfer goes on.
    static size_t Write(char* data, size_t size, size_t count, void* context)
    {
        static_cast<Sink*>(context)->data.append(data, size * count);
        return size * count;
    }
};

struct MultiDeleter
{
    void operator()(CURLM* multi) const
    {
        // CleanupMulti takes the address of a pointer, so a local copy is passed and the
        // unique_ptr's own member is not written through it.
        CURLM* handle = multi;
        CURLer::CleanupMulti(&handle);
    }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

std::string Text(const std::vector<char>& bytes)
{
    // Copies byte for byte and keeps zero bytes, so a trailing terminator shows up in comparisons.
    return std::string(bytes.begin(), bytes.end());
}

// Returns the message of the runtime_error a fetch throws, or an empty string when the fetch
// succeeds; buffer keeps whatever the fetch left in it.
std::string FetchFailure(const std::string& url, std::vector<char>& buffer)
{
    try {
        CURLer().FetchToMemory(wxString::FromUTF8(url), buffer);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class CURLerTest : public ::testing::Test
{
  protected:
    // Runs one range transfer to its end; returns libcurl's result for it.
    CURLcode RunTransfer(CURL* easy)
    {
        MultiHandle multi(curler_.InitMulti());
        curler_.AddTransfer(multi.get(), easy);
        int running = 0;
        // One Perform before any Wait starts the transfer. The loop then waits at most kMaxWaits
        // times, so a stuck transfer fails the expectation below instead of hanging the suite.
        curler_.Perform(multi.get(), running);
        for (int i = 0; running > 0 && i < kMaxWaits; ++i) {
            curler_.Wait(multi.get());
            curler_.Perform(multi.get(), running);
        }
        EXPECT_EQ(running, 0) << "transfer did not end";
        int left = 0;
        CURLcode result = CURLE_OK;
        bool done = false;
        // Drains every queued message and keeps only the result of the done message for this easy
        // handle.
        while (CURLMsg* message = curler_.ReadInfo(multi.get(), left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        EXPECT_TRUE(done);
        // Detaches the easy handle before `multi` is cleaned up at scope end; the caller still
        // owns the easy handle and frees it.
        curl_multi_remove_handle(multi.get(), easy);
        return result;
    }

    testsupport::TestServer server_;
    CURLer curler_;
};

TEST_F(CURLerTest, FetchAppendsOneZeroByte)
{
    const std::string body = testsupport::TestServer::GenerateContent(70000, 7);
    server_.AddFile("/docs/brsk config.xml", body);
    // The old contents must go: the expected buffer holds only the body and one zero byte.
    std::vector<char> buffer = {'o', 'l', 'd'};
    // The blank in the path only works because the URL is escaped before use.
    curler_.FetchToMemory(wxString::FromUTF8(server_.Url("/docs/brsk config.xml")), buffer);
    EXPECT_EQ(Text(buffer), body + std::string(1, '\0'));

    // Exactly one plain GET with no Range header, so a whole fetch is neither split nor resumed.
    const auto requests = server_.RequestsFor("/docs/brsk config.xml");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Brisko");
    EXPECT_EQ(requests[0].headers.count("range"), 0u);
}

TEST_F(CURLerTest, FetchFollowsRedirectsAndKeepsEmptyBodies)
{
    server_.AddFile("/docs/new.xml", "<moved/>");
    server_.AddRedirect("/docs/old.xml", "/docs/new.xml");
    server_.AddFile("/docs/empty.xml", "");
    std::vector<char> buffer;
    curler_.FetchToMemory(wxString::FromUTF8(server_.Url("/docs/old.xml")), buffer);
    // The count of 9 takes in the literal's terminator, so the redirect target's body is expected
    // with one zero byte appended.
    EXPECT_EQ(Text(buffer), std::string("<moved/>", 9));
    curler_.FetchToMemory(wxString::FromUTF8(server_.Url("/docs/empty.xml")), buffer);
    // An empty body still gets its terminator, which leaves a one-byte buffer.
    EXPECT_EQ(Text(buffer), std::string(1, '\0'));
}

TEST_F(CURLerTest, FetchFailuresCarryTheFixedTexts)
{
    server_.AddFile("/docs/a.xml", "<a/>");
    testsupport::FaultSwitches notFound;
    notFound.status = 404;
    server_.SetFaults("/docs/a.xml", notFound);
    std::vector<char> buffer;
    EXPECT_EQ(FetchFailure(server_.Url("/docs/a.xml"), buffer),
              "Unexpected http status code of http accessor [404]");
    // The error page arrived; no terminator is added to a failed fetch.
    EXPECT_EQ(Text(buffer), "status 404\n");

    testsupport::FaultSwitches serverError;
    serverError.status = 500;
    server_.SetFaults("/docs/a.xml", serverError);
    EXPECT_EQ(FetchFailure(server_.Url("/docs/a.xml"), buffer),
              "Unexpected http status code of http accessor [500]");

    const std::string url = server_.Url("/docs/a.xml");
    server_.Stop();
    // With the server stopped, the connection is refused. The message carries libcurl's text and
    // code 7, CURLE_COULDNT_CONNECT.
    EXPECT_EQ(FetchFailure(url, buffer), std::string("Invalid code of http accessor : ") +
                                             curl_easy_strerror(CURLE_COULDNT_CONNECT) + "[7]");
    // The buffer, which held the 500 error page, is expected empty after a fetch that received
    // nothing.
    EXPECT_TRUE(buffer.empty());
}

TEST_F(CURLerTest, ContentLength)
{
    server_.AddFile("/files/data.bin", testsupport::TestServer::GenerateContent(123457, 1));
    server_.AddFile("/files/unsized.bin", testsupport::TestServer::GenerateContent(1000, 2));
    testsupport::FaultSwitches noLength;
    noLength.noLength = true;
    server_.SetFaults("/files/unsized.bin", noLength);
    server_.AddRedirect("/files/moved.bin", "/files/data.bin");

    testsupport::LogCapture log;
    // Sizes come back as doubles. The full size is returned both for the file and for a redirect
    // to it, and -1 when the answer has no Content-Length.
    EXPECT_EQ(curler_.GetContentLength(wxString::FromUTF8(server_.Url("/files/data.bin"))), 123457.0);
    EXPECT_EQ(curler_.GetContentLength(wxString::FromUTF8(server_.Url("/files/moved.bin"))), 123457.0);
    EXPECT_EQ(curler_.GetContentLength(wxString::FromUTF8(server_.Url("/files/unsized.bin"))), -1.0);
    // None of the three successful sizings writes a log line.
    EXPECT_TRUE(log.Lines().empty());
    const auto requests = server_.RequestsFor("/files/data.bin");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Brisko");
    // Sizing uses HEAD only, so no body bytes of the file are served.
    EXPECT_EQ(server_.BytesServed("/files/data.bin"), 0u);

    // A 404 gives 0 and one error line in the log rather than a throw.
    EXPECT_EQ(curler_.GetContentLength(wxString::FromUTF8(server_.Url("/files/missing.bin"))), 0.0);
    EXPECT_EQ(log.Count("[E] Unexpected http status code of http accessor [404]"), 1u);

    const std::string url = server_.Url("/files/data.bin");
    server_.Stop();
    // A refused connection also gives 0, logged once with libcurl's text and code.
    EXPECT_EQ(curler_.GetContentLength(wxString::FromUTF8(url)), 0.0);
    EXPECT_EQ(log.Count(std::string("[E] Invalid code of http accessor : ") +
                        curl_easy_strerror(CURLE_COULDNT_CONNECT) + "[7]"),
              1u);
}

// A server that refuses HEAD and answers every GET with the status and Content-Range it is given.
class RangeAnswerServer
{
  public:
    RangeAnswerServer()
    {
        // HEAD requests reach this GET handler, and this is where they are refused with 405, which
        // forces the GET-based sizing.
        server_.Get("/file.bin", [this](const httplib::Request& constReq, httplib::Response& res) {
            if (constReq.method == "HEAD") {
                res.status = 405;
                return;
            }
            // Keeps the library from cutting the body to the asked range itself.
            const_cast<httplib::Request&>(constReq).ranges.clear();
            std::lock_guard<std::mutex> guard(mutex_);
            // Status, header and body are read under the lock because Answer may change them
            // between cases.
            res.status = status_;
            if (!contentRange_.empty())
                res.set_header("Content-Range", contentRange_);
            res.set_content(body_, "application/octet-stream");
        });
        // Binds a free loopback port and serves on its own thread. The constructor returns only
        // once the server runs, so Url can be used at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~RangeAnswerServer()
    {
        // stop makes listen_after_bind return, which lets the join finish.
        server_.stop();
        thread_.join();
    }
    // Sets what every following GET receives; an empty contentRange sends no Content-Range header.
    void Answer(int status, const std::string& contentRange, const std::string& body)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_ = status;
        contentRange_ = contentRange;
        body_ = body;
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file.bin"; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    int status_ = 200;
    std::string contentRange_;
    std::string body_;
};

// The first-byte GET that sizes a file behind a refused HEAD takes only a well-formed total; the
// failures are logged only when no length comes of it.
TEST_F(CURLerTest, AnnouncedLengthTakesOnlyAWellFormedTotal)
{
    RangeAnswerServer server;
    const std::string big(300000, 'x');
    const struct
    {
        int status;
        const char* contentRange;
        std::string body;
        double length;
    } cases[] = {
        {206, "bytes 0-0/1234", "x", 1234},
        {206, "bytes  0-0/1234", "x", 1234},
        {416, "bytes */77", "", 77},
        {416, "bytes */0", "", 0}, // an empty file
        {200, "", big, 300000},    // the range ignored: the length of the whole answer
        {206, "bytes 0-0/*", "x", -1},
        {206, "items 0-0/5", "x", -1},
        {206, "bytes 0-0/12ab", "x", -1},
        {206, "bytes 0-0/-5", "x", -1},
        {206, "bytes 5-2/10", "x", -1},
        {206, "bytes 0-20/10", "x", -1},
        {206, "bytes 0-0/99999999999999999999", "x", -1},
        {206, "bytes 0-0", "x", -1},
        {206, "", "x", -1},
        {404, "", "gone", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.contentRange);
        server.Answer(c.status, c.contentRange, c.body);
        testsupport::LogCapture log;
        EXPECT_EQ(curler_.GetAnnouncedLength(wxString::FromUTF8(server.Url())), c.length);
        // Each -1 case logs two lines, the first for the refused HEAD. A length that is found logs
        // nothing, even though HEAD was refused.
        EXPECT_EQ(log.Lines().size(), c.length < 0 ? 2u : 0u);
        // Guarded so that a wrong line count does not lead to an out-of-range index.
        if (c.length < 0 && log.Lines().size() == 2u) {
            EXPECT_EQ(log.Lines()[0], "[E] Unexpected http status code of http accessor [405]");
        }
    }
}

TEST_F(CURLerTest, RangeUpToTheSizeReturnsTheRestOfTheFile)
{
    const uint64_t kSize = 300000;
    const std::string content = testsupport::TestServer::GenerateContent(kSize, 3);
    server_.AddFile("/files/game.zip", content);
    Sink sink;
    // Asks for bytes 1000 up to kSize. The Range header below shows that the end is sent as given,
    // and since HTTP range ends are inclusive, 300000 reaches one past the last byte and the
    // server returns the rest of the file.
    CURL* easy = curler_.CreateRangeTransfer(wxString::FromUTF8(server_.Url("/files/game.zip")), 0, &sink,
                                             &Sink::Write, 1000, kSize);
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(RunTransfer(easy), CURLE_OK);
    EXPECT_EQ(curler_.GetResponseCode(easy), 206);
    EXPECT_TRUE(sink.data == content.substr(1000)) << "received " << sink.data.size() << " bytes";
    // A finished transfer is expected to report a speed above zero.
    EXPECT_GT(curler_.GetSpeed(easy), 0u);
    CURLer::CleanupTransfer(&easy);
    // CleanupTransfer also sets the caller's pointer to null.
    EXPECT_EQ(easy, nullptr);

    const auto requests = server_.RequestsFor("/files/game.zip");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("range"), "bytes=1000-300000");
    EXPECT_EQ(requests[0].query, "");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Brisko");
}

TEST_F(CURLerTest, TimeStampIsAppendedWithAQuestionMark)
{
    const std::string content = testsupport::TestServer::GenerateContent(5000, 4);
    server_.AddFile("/files/patch.bin", content);
    struct Case
    {
        const char* suffix;
        uint64_t stamp;
        const char* query;
        bool served;
    };
    // A nonzero stamp is appended after a '?', even when the URL already has a query. A zero stamp
    // adds nothing.
    const Case cases[] = {
        {"", 1700000000123, "1700000000123", true},
        // Even after an existing query. The test server's HTTP library answers a second "?"
        // with 400 before routing, so only the request line can be checked.
        {"?v=2", 1700000000123, "v=2?1700000000123", false},
        {"?v=2", 0, "v=2", true},
    };
    for (const Case& c : cases) {
        // Clears the server's records so that each case counts only its own request.
        server_.ClearRecords();
        Sink sink;
        CURL* easy =
            curler_.CreateRangeTransfer(wxString::FromUTF8(server_.Url("/files/patch.bin") + c.suffix),
                                        c.stamp, &sink, &Sink::Write, 0, 100);
        EXPECT_EQ(RunTransfer(easy), CURLE_OK);
        // A request the library refuses is recorded only after its answer went out.
        EXPECT_TRUE(testsupport::PumpUntil([&] { return server_.RequestCount("/files/patch.bin") == 1; },
                                           kRecordWaitMs));
        const auto requests = server_.RequestsFor("/files/patch.bin");
        ASSERT_EQ(requests.size(), 1u) << c.query;
        EXPECT_EQ(requests[0].query, c.query);
        if (c.served) {
            EXPECT_EQ(curler_.GetResponseCode(easy), 206) << c.query;
            // The range 0-100 is inclusive, so 101 bytes arrive.
            EXPECT_EQ(sink.data, content.substr(0, 101)) << c.query;
            EXPECT_EQ(requests[0].headers.at("range"), "bytes=0-100");
        }
        CURLer::CleanupTransfer(&easy);
    }
}

TEST_F(CURLerTest, RangeTransferOptionFailureNamesTheRange)
{
    // libcurl refuses option strings above eight million bytes.
    const std::string hugeUrl = server_.Url("/") + std::string(8000100, 'a');
    Sink sink;
    try {
        curler_.CreateRangeTransfer(wxString::FromUTF8(hugeUrl), 0, &sink, &Sink::Write, 10, 20);
        ADD_FAILURE() << "an oversized URL was accepted";
    } catch (const std::runtime_error& error) {
        // The message ends with the asked range, 10-20, after code 43,
        // CURLE_BAD_FUNCTION_ARGUMENT.
        EXPECT_EQ(std::string(error.what()), std::string("Invalid code of http accessor : ") +
                                                 curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT) +
                                                 "[43], range : 10-20");
    }
}

TEST_F(CURLerTest, WaitTellsWorkToDoFromASilentSecondWhateverTheSocketNumbers)
{
    server_.AddFile("/files/slow.bin", "slow");
    server_.AddFile("/files/quick.bin", "quick");
    testsupport::FaultSwitches stall;
    stall.stallBeforeMs = kStallMs;
    server_.SetFaults("/files/slow.bin", stall);
    const struct
    {
        const char* name;
        int descriptors;
    } cases[] = {
        {"few descriptors", 0},
#ifndef _WIN32
        // Winsock's sets hold socket handles, not numbers below a bound: no such case there.
        {"sockets numbered past FD_SETSIZE", kHighDescriptors},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifndef _WIN32
        // Pushes the next socket numbers above FD_SETSIZE, the bound of what select can watch.
        // Wait has to report work correctly there too.
        DescriptorFiller filler(c.descriptors);
        // A filler that could not hold every descriptor would leave the sockets numbered low, so
        // the case would not test what it names.
        ASSERT_EQ(filler.Held(), static_cast<size_t>(c.descriptors))
            << "raise the open-file limit (ulimit -n)";
#endif
        MultiHandle multi(curler_.InitMulti());

        // Before the first perform no socket exists: libcurl has work due at once.
        Sink slowSink;
        CURL* slow = curler_.CreateRangeTransfer(wxString::FromUTF8(server_.Url("/files/slow.bin")), 0,
                                                 &slowSink, &Sink::Write, 0, 4);
        curler_.AddTransfer(multi.get(), slow);
        wxStopWatch watch;
        // Wait returns a count, and a count above zero means libcurl has work due.
        EXPECT_GT(curler_.Wait(multi.get()), 0);
        EXPECT_LT(watch.Time(), kEarlyWakeMs);

        // A server that holds back its answer: once the request is out and libcurl's own timers
        // (connection set-up) have woken the waits that they end early, a wait ends in silence.
        int running = 0;
        bool silent = false;
        wxStopWatch held;
        // Performs and waits, bounded by the stall time, until a Wait returns 0, which means a
        // wait passed with nothing to do.
        while (!silent && held.Time() < kStallMs) {
            curler_.Perform(multi.get(), running);
            silent = curler_.Wait(multi.get()) == 0;
        }
        EXPECT_TRUE(silent);
        // The slow transfer is still running and none of its bytes have arrived.
        EXPECT_EQ(running, 1);
        EXPECT_TRUE(slowSink.data.empty());
        // The handle is detached and freed while the server is still holding back its answer.
        curl_multi_remove_handle(multi.get(), slow);
        CURLer::CleanupTransfer(&slow);

        // A served file arrives through the same waits.
        Sink quickSink;
        CURL* quick = curler_.CreateRangeTransfer(wxString::FromUTF8(server_.Url("/files/quick.bin")), 0,
                                                  &quickSink, &Sink::Write, 0, 5);
        EXPECT_EQ(RunTransfer(quick), CURLE_OK);
        EXPECT_EQ(quickSink.data, "quick");
        CURLer::CleanupTransfer(&quick);
    }
}

TEST(CURLerStatusTest, ErrorStatusesStartAt400)
{
    // Every status from 400 up counts as an error; 0, success codes and redirect codes do not.
    const std::pair<long, bool> cases[] = {{0, false},   {200, false}, {206, false},
                                           {302, false}, {399, false}, {400, true},
                                           {404, true},  {416, true},  {500, true}};
    for (const auto& c : cases)
        EXPECT_EQ(CURLer::IsErrorStatus(c.first), c.second) << c.first;
}

// Cleanup on null pointers does nothing and leaves them null; on a real multi handle it frees the
// handle and nulls the pointer.
TEST(CURLerStatusTest, CleanupAcceptsNullHandles)
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    CURLer::CleanupTransfer(&easy);
    CURLer::CleanupMulti(&multi);
    EXPECT_EQ(easy, nullptr);
    EXPECT_EQ(multi, nullptr);
    multi = CURLer().InitMulti();
    ASSERT_NE(multi, nullptr);
    CURLer::CleanupMulti(&multi);
    EXPECT_EQ(multi, nullptr);
}

} // namespace
