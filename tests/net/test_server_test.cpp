/*
 * Tests drive TestServer over real HTTP through libcurl, checking its range answers, HEAD replies,
 * fault switches, redirects, request records, POST handlers, concurrent clients, stopping and port
 * binding. Each fixture test serves kFileSize bytes of generated content at kFilePath and compares
 * what comes back against that string. Fetch opens a fresh curl handle per request and Perform
 * sets it up from Options, collecting the body and lower-cased headers into a Reply. A global
 * environment keeps a Libraries object alive for the whole run, created before any test body
 * starts a client thread.
 */
#include "tests/support/TestServer.h"

#include "app/Libraries.h"
#include "tests/support/TestSupport.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testsupport::FaultSwitches;
using testsupport::TestServer;

namespace {

// Divides evenly among the eight concurrent clients (25000 bytes each), and the range cases cut
// reads at its end, e.g. 199990-300000 yields 10 bytes.
const uint64_t kFileSize = 200000;
const char* const kFilePath = "/game/data.bin";
// Long enough that a client with kShortTimeoutMs can never outwait it.
const int kLongStallMs = 30000;
// Sixty times shorter than kLongStallMs, so a stalled request always ends in
// CURLE_OPERATION_TIMEDOUT rather than completing.
const long kShortTimeoutMs = 500;
// Upper bound for polling server-side or client-side state that is updated on another thread.
const int kRecordWaitMs = 5000;

// Everything one request produced; status stays 0 when no response line arrived, and contentLength
// stays -1 when the length was not announced (as with chunked bodies).
struct Reply
{
    CURLcode code = CURLE_OK;
    long status = 0;
    curl_off_t contentLength = -1;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case; last value wins
};

// Defaults give a plain GET with no Range, no redirect following and no time-out.
struct Options
{
    std::string range;
    bool head = false;
    bool follow = false;
    long timeoutMs = 0;
    bool post = false;
    std::string postBody;
    std::vector<std::string> extraHeaders;
    std::atomic<size_t>* received = nullptr; // body bytes so far, for another thread to watch
};

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Passed to CollectBody as its user pointer, pairing the body string with the optional progress
// counter.
struct BodySink
{
    std::string* body;
    std::atomic<size_t>* received;
};

// Returning size * count tells libcurl every byte was taken; any other value would make it abort
// the transfer. The counter receives the whole body length so far, not the chunk size, so a
// watcher sees cumulative progress.
size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
    BodySink& sink = *static_cast<BodySink*>(target);
    sink.body->append(data, size * count);
    if (sink.received)
        *sink.received = sink.body->size();
    return size * count;
}

// Called once per header line, including the status line and the blank line that ends the headers;
// both lack a colon and are skipped. With redirects followed, lines from each response land in the
// same map, so the final response's values overwrite earlier ones.
size_t CollectHeader(char* data, size_t size, size_t count, void* target)
{
    const std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        // Strips leading spaces only; e.g. "Content-Range: bytes 100-199/200000\r\n" becomes name
        // "content-range" and value "bytes 100-199/200000".
        value.erase(0, value.find_first_not_of(' '));
        // Removes the trailing CR and LF; a value that was all CR/LF becomes empty because npos +
        // 1 wraps to 0.
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

// Returns an empty string for a missing header, so tests that must tell absence from empty use
// headers.count instead.
std::string Header(const Reply& reply, const std::string& name)
{
    auto found = reply.headers.find(name);
    return found == reply.headers.end() ? std::string() : found->second;
}

// One request on an existing handle, so that tests can reuse a kept-alive connection.
Reply Perform(CURL* curl, const std::string& url, const Options& options = Options())
{
    Reply reply;
    // Reset clears the previous request's options but keeps the handle's connection cache, which
    // is what lets a second Perform on the same handle reuse a kept-alive connection.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    // The sink lives on this stack frame; libcurl only uses its address during curl_easy_perform
    // below.
    BodySink sink{&reply.body, options.received};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // Keeps libcurl from using signals for time-outs, since several tests run requests on their
    // own threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl adds the "bytes=" prefix itself, so options.range is written as "100-199" and the
    // server records "bytes=100-199".
    if (!options.range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
    if (options.head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (options.follow)
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (options.timeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    if (options.post) {
        // POSTFIELDS does not copy the data; postBody stays alive through the perform because
        // options is held by reference by the caller.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.postBody.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.postBody.size()));
    }
    HeaderList headers(nullptr, &curl_slist_free_all);
    // curl_slist_append returns the list head, which is handed back to the unique_ptr after each
    // append so the list is freed when Perform returns, after the perform that uses it.
    for (const std::string& header : options.extraHeaders)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    reply.code = curl_easy_perform(curl);
    // Left at 0 by libcurl when no response headers were received, as in the stall-before-headers
    // case.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    return reply;
}

// A new handle per call means no connection is shared between fetches; the handle is cleaned up
// when Fetch returns.
Reply Fetch(const std::string& url, const Options& options = Options())
{
    EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    return Perform(curl.get(), url, options);
}

// curl's global start-up is not thread-safe, so it must run before any client thread.
class LibrariesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { libraries_ = std::make_unique<Libraries>(); }
    void TearDown() override { libraries_.reset(); }

private:
    std::unique_ptr<Libraries> libraries_;
};
// Registered during static initialisation so the environment exists before any test runs; gtest
// owns and deletes it, and the variable only forces the registration.
const auto* const kLibraries = ::testing::AddGlobalTestEnvironment(new LibrariesEnvironment);

class TestServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Seed 42 gives the same bytes in every test, so expected slices can be cut from content_.
        content_ = TestServer::GenerateContent(kFileSize, 42);
        server_.AddFile(kFilePath, content_);
    }

    std::string Url() const { return server_.Url(kFilePath); }

    TestServer server_;
    std::string content_;
};

TEST(TestServerContent, GeneratedContentIsDeterministicAndSeedDependent)
{
    const std::string a = TestServer::GenerateContent(4096, 1);
    EXPECT_EQ(a.size(), 4096u);
    EXPECT_EQ(a, TestServer::GenerateContent(4096, 1));
    EXPECT_NE(a, TestServer::GenerateContent(4096, 2));
    // Offsets must be distinguishable: a block shifted by one byte differs.
    EXPECT_NE(a.substr(0, 1024), a.substr(1, 1024));
}

TEST_F(TestServerTest, RangesAnswerWithTheRequestedBytes)
{
    struct Case
    {
        std::string range;
        long status;
        uint64_t first;
        uint64_t length;
    };
    // An empty range means no Range header and a plain 200; suffix ranges count from the end, and
    // a suffix longer than the file, such as -300000, still answers 206 with the whole file.
    const Case cases[] = {
        {"", 200, 0, kFileSize},
        {"100-199", 206, 100, 100},
        {"0-0", 206, 0, 1},
        {"150000-", 206, 150000, kFileSize - 150000},
        {"199990-300000", 206, 199990, 10}, // end past the file is cut to the file
        {"-10", 206, kFileSize - 10, 10},
        {"-300000", 206, 0, kFileSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + c.range);
        Options options;
        options.range = c.range;
        const Reply reply = Fetch(Url(), options);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, content_.substr(c.first, c.length));
        EXPECT_EQ(Header(reply, "accept-ranges"), "bytes");
        if (c.status == 206) {
            // The last byte is first + length - 1, e.g. 100 + 100 - 1 = 199 for the "100-199"
            // case.
            EXPECT_EQ(Header(reply, "content-range"), "bytes " + std::to_string(c.first) + "-" +
                                                          std::to_string(c.first + c.length - 1) + "/" +
                                                          std::to_string(kFileSize));
        } else {
            EXPECT_EQ(reply.headers.count("content-range"), 0u);
        }
    }
}

TEST_F(TestServerTest, UnsatisfiableRangesAnswer416)
{
    server_.AddFile("/empty.bin", "");
    struct Case
    {
        std::string path;
        std::string range;
        std::string contentRange;
    };
    // Ranges starting at or past the end are unsatisfiable; for the empty file every range is,
    // including a suffix, and the total in the header is 0.
    const Case cases[] = {
        {kFilePath, "200000-", "bytes */200000"},
        {kFilePath, "250000-260000", "bytes */200000"},
        {"/empty.bin", "0-", "bytes */0"},
        {"/empty.bin", "-5", "bytes */0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.range);
        Options options;
        options.range = c.range;
        const Reply reply = Fetch(server_.Url(c.path), options);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 416);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(Header(reply, "content-range"), c.contentRange);
    }
    // A 416 carries no body, so nothing counts as served.
    EXPECT_EQ(server_.BytesServed(kFilePath), 0u);

    // Without a Range the empty file is a normal 200 with an announced length of 0.
    const Reply whole = Fetch(server_.Url("/empty.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.contentLength, 0);
}

TEST_F(TestServerTest, HeadAnnouncesLengthAndSendsNoBody)
{
    Options options;
    options.head = true;
    const Reply reply = Fetch(Url(), options);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentLength, static_cast<curl_off_t>(kFileSize));
    EXPECT_EQ(Header(reply, "accept-ranges"), "bytes");
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(server_.BytesServed(kFilePath), 0u);
    ASSERT_EQ(server_.RequestCount(kFilePath), 1u);
    EXPECT_EQ(server_.Requests().front().method, "HEAD");
}

TEST_F(TestServerTest, DropClosesTheConnectionAfterTheGivenBytes)
{
    struct Case
    {
        const char* name;
        std::string range;
        bool noLength;
        int64_t dropAfter;
        uint64_t first;
    };
    // dropAfter 0 closes the connection before any body byte, so the expected body is empty; the
    // ranged case expects content_[5000, 75000).
    const Case cases[] = {
        {"whole body", "", false, 1000, 0},
        {"ranged body", "5000-", false, 70000, 5000}, // past one send block
        {"chunked body", "", true, 1000, 0},
        {"before any byte", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears earlier cases' records so BytesServed counts only this case's request.
        server_.ClearRecords();
        FaultSwitches faults;
        faults.dropAfterBytes = c.dropAfter;
        faults.noLength = c.noLength;
        server_.SetFaults(kFilePath, faults);
        Options options;
        options.range = c.range;
        const Reply reply = Fetch(Url(), options);
        EXPECT_NE(reply.code, CURLE_OK);
        EXPECT_EQ(reply.body, content_.substr(c.first, static_cast<size_t>(c.dropAfter)));
        // BytesServed counts the bytes actually written before the drop, not the announced length.
        EXPECT_EQ(server_.BytesServed(kFilePath), static_cast<uint64_t>(c.dropAfter));
    }
}

TEST_F(TestServerTest, StallDuringBodyHoldsBackTheRestUntilItEnds)
{
    FaultSwitches faults;
    faults.stallAfterBytes = 1000;
    faults.stallDuringMs = kLongStallMs;
    // remaining = 1 limits the fault to the next request on this path.
    faults.remaining = 1;
    server_.SetFaults(kFilePath, faults);
    Options impatient;
    impatient.timeoutMs = kShortTimeoutMs;
    const Reply stalled = Fetch(Url(), impatient);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    // Headers went out before the stall, so the status is known even though the transfer timed
    // out.
    EXPECT_EQ(stalled.status, 200);
    EXPECT_EQ(stalled.body, content_.substr(0, 1000));

    // A short stall delays the body but does not damage it.
    faults.stallDuringMs = 50;
    // SetFaults re-arms the single use that the previous request consumed.
    faults.remaining = 1;
    server_.SetFaults(kFilePath, faults);
    const Reply delayed = Fetch(Url());
    EXPECT_EQ(delayed.code, CURLE_OK);
    EXPECT_EQ(delayed.body, content_);
}

TEST_F(TestServerTest, StallBeforeHeadersThenServesNormallyWhenUsedUp)
{
    FaultSwitches faults;
    faults.stallBeforeMs = kLongStallMs;
    faults.remaining = 1;
    server_.SetFaults(kFilePath, faults);
    Options impatient;
    impatient.timeoutMs = kShortTimeoutMs;
    const Reply stalled = Fetch(Url(), impatient);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    // The stall came before any response line, so libcurl reports no status.
    EXPECT_EQ(stalled.status, 0);
    EXPECT_TRUE(stalled.body.empty());

    // Same short time-out as before; it succeeds only because the one-use fault was spent by the
    // first request.
    const Reply normal = Fetch(Url(), impatient);
    EXPECT_EQ(normal.code, CURLE_OK);
    EXPECT_EQ(normal.body, content_);
}

// A test holds a stall until its case is decided: the release ends the stalls under way, before
// the headers and in the body, and the path's later answers come without one.
TEST_F(TestServerTest, ReleasedStallsEndAtOnceAndDoNotReturn)
{
    // Time-outs far below the stall: a stall that is not ended by the release fails the fetch.
    Options patient;
    // 10000 ms, still a third of the stall, so only a release can let the fetch finish in time.
    patient.timeoutMs = kLongStallMs / 3;
    const struct {
        const char* name;
        int stallBeforeMs;
        int64_t stallAfterBytes;
        size_t heldBytes; // what the client holds while the stall lasts
    } cases[] = {{"before the headers", kLongStallMs, -1, 0}, {"in the body", 0, 1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ClearRecords();
        FaultSwitches faults;
        faults.stallBeforeMs = c.stallBeforeMs;
        faults.stallAfterBytes = c.stallAfterBytes;
        // A body stall is set only for the body case; the header case sets stallAfterBytes to -1
        // and leaves stallDuringMs at 0.
        faults.stallDuringMs = c.stallAfterBytes >= 0 ? kLongStallMs : 0;
        server_.SetFaults(kFilePath, faults);
        // A second path keeps its stall: the release is the path's alone.
        server_.AddFile("/other.bin", content_);
        server_.SetFaults("/other.bin", faults);
        std::atomic<size_t> received{0};
        Options watched = patient;
        watched.received = &received;
        Reply held;
        // Fetch blocks through the stall, so it runs on its own thread while this thread watches
        // for the stall to begin.
        std::thread client([&] { held = Fetch(Url(), watched); });
        Options impatient;
        impatient.timeoutMs = kShortTimeoutMs;
        // The stall is under way once the server has recorded the request and the client holds the
        // bytes sent before it (0 for the header case).
        const bool stalling = testsupport::PumpUntil(
            [&] { return server_.RequestCount(kFilePath) == 1 && received >= c.heldBytes; }, kRecordWaitMs);
        // Released before join even if the wait failed, so the join cannot hang on a 30 s stall;
        // the ASSERT comes after join because returning with a joinable std::thread would call
        // std::terminate.
        server_.ReleaseStalls(kFilePath);
        client.join();
        ASSERT_TRUE(stalling);
        EXPECT_EQ(held.code, CURLE_OK);
        EXPECT_EQ(testsupport::FirstDifference(held.body, content_), testsupport::kSame);
        // The short time-out would fail this fetch if the released path stalled again.
        const Reply later = Fetch(Url(), impatient);
        EXPECT_EQ(later.code, CURLE_OK);
        EXPECT_EQ(testsupport::FirstDifference(later.body, content_), testsupport::kSame);
        const Reply other = Fetch(server_.Url("/other.bin"), impatient);
        // The other path still stalls, so its fetch times out holding only the bytes before the
        // stall.
        EXPECT_EQ(other.code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(testsupport::FirstDifference(other.body, content_.substr(0, c.heldBytes)), testsupport::kSame);
        // The next case adds /other.bin again and sets fresh faults on it.
        server_.ClearFaults("/other.bin");
    }
}

TEST_F(TestServerTest, IgnoreRangeAnswers200WithTheWholeBody)
{
    FaultSwitches faults;
    faults.ignoreRange = true;
    server_.SetFaults(kFilePath, faults);
    Options options;
    options.range = "100-199";
    const Reply reply = Fetch(Url(), options);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, content_);
    EXPECT_EQ(reply.headers.count("content-range"), 0u);
    // The whole file counts as served, since the range was ignored.
    EXPECT_EQ(server_.BytesServed(kFilePath), kFileSize);
}

TEST_F(TestServerTest, NoLengthSendsAChunkedBody)
{
    FaultSwitches faults;
    faults.noLength = true;
    server_.SetFaults(kFilePath, faults);
    // Runs both an unranged and a ranged request to show the chunked encoding applies to partial
    // answers too.
    for (const std::string range : {"", "1000-1999"}) {
        SCOPED_TRACE("range " + range);
        Options options;
        options.range = range;
        const Reply reply = Fetch(Url(), options);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.contentLength, -1);
        EXPECT_EQ(reply.headers.count("content-length"), 0u);
        EXPECT_EQ(Header(reply, "transfer-encoding"), "chunked");
        EXPECT_EQ(reply.body, range.empty() ? content_ : content_.substr(1000, 1000));
    }
}

TEST_F(TestServerTest, WrongLengthIsAnnouncedButTheRealBytesAreSent)
{
    server_.AddFile("/ten.bin", "0123456789");
    struct Case
    {
        int64_t announced;
        bool complete;
        std::string body;
    };
    // The real file has 10 bytes; only the announced Content-Length changes between cases.
    const Case cases[] = {
        {20, false, "0123456789"}, // the client waits for bytes that never come
        {5, true, "01234"},        // the client stops reading at the announced length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("announced " + std::to_string(c.announced));
        FaultSwitches faults;
        faults.announceLength = c.announced;
        server_.SetFaults("/ten.bin", faults);
        const Reply reply = Fetch(server_.Url("/ten.bin"));
        EXPECT_EQ(reply.contentLength, c.announced);
        EXPECT_EQ(reply.code == CURLE_OK, c.complete) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(TestServerTest, StatusFaultsReplaceTheFileForTheGivenNumberOfRequests)
{
    for (const int status : {404, 500, 503}) {
        SCOPED_TRACE(status);
        FaultSwitches faults;
        faults.status = status;
        // Two faulted answers, then the file is served again; a fault without remaining, as below,
        // lasts until ClearFaults.
        faults.remaining = 2;
        server_.SetFaults(kFilePath, faults);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Reply failed = Fetch(Url());
            EXPECT_EQ(failed.code, CURLE_OK);
            EXPECT_EQ(failed.status, status);
            EXPECT_NE(failed.body, content_);
        }
        const Reply served = Fetch(Url());
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, content_);
    }

    FaultSwitches always;
    always.status = 500;
    server_.SetFaults(kFilePath, always);
    EXPECT_EQ(Fetch(Url()).status, 500);
    EXPECT_EQ(Fetch(Url()).status, 500);
    server_.ClearFaults(kFilePath);
    EXPECT_EQ(Fetch(Url()).status, 200);

    // A path never added answers 404 without any fault.
    EXPECT_EQ(Fetch(server_.Url("/missing.bin")).status, 404);
}

TEST_F(TestServerTest, RedirectsPointToTheTarget)
{
    server_.AddRedirect("/old.bin", kFilePath, 301);
    const Reply unfollowed = Fetch(server_.Url("/old.bin"));
    EXPECT_EQ(unfollowed.status, 301);
    EXPECT_EQ(Header(unfollowed, "location"), kFilePath);

    Options follow;
    follow.follow = true;
    const Reply followed = Fetch(server_.Url("/old.bin?v=1"), follow);
    ASSERT_EQ(followed.code, CURLE_OK);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, content_);
    // Counts the unfollowed request and the followed one; the query string is not part of the
    // recorded path.
    EXPECT_EQ(server_.RequestCount("/old.bin"), 2u);
    EXPECT_EQ(server_.RequestCount(kFilePath), 1u);
}

TEST_F(TestServerTest, RecordsWhatWentOverTheWire)
{
    Options ranged;
    ranged.range = "1000-";
    ranged.extraHeaders = {"X-Brisko-Test: First Value"};
    Fetch(Url() + "?timestamp=123&x=y", ranged);
    Options head;
    head.head = true;
    Fetch(Url(), head);
    Fetch(Url());

    const std::vector<testsupport::RecordedRequest> records = server_.RequestsFor(kFilePath);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[0].path, kFilePath);
    EXPECT_EQ(records[0].query, "timestamp=123&x=y");
    EXPECT_EQ(records[0].headers.at("range"), "bytes=1000-");
    EXPECT_EQ(records[0].headers.at("x-brisko-test"), "First Value");
    // Recorded header names are lower-cased, so the original spelling is not found.
    EXPECT_EQ(records[0].headers.count("X-Brisko-Test"), 0u);
    EXPECT_EQ(records[1].method, "HEAD");
    EXPECT_EQ(records[1].query, "");
    EXPECT_EQ(records[2].headers.count("range"), 0u);
    // Only GET bodies count: the tail of the ranged request and then the whole file.
    EXPECT_EQ(server_.BytesServed(kFilePath), (kFileSize - 1000) + kFileSize);

    // A path with no file is still recorded, bringing the total to four.
    Fetch(server_.Url("/other"));
    EXPECT_EQ(server_.Requests().size(), 4u);
    // A malformed Range is refused before any handler runs; it still went over the wire, and is
    // recorded just after its answer was sent.
    Options malformed;
    malformed.extraHeaders = {"Range: bytes=5-2"};
    EXPECT_EQ(Fetch(Url(), malformed).status, 416);
    // Polled because this record is added only after the 416 answer has gone out, possibly after
    // the client has returned.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return server_.Requests().size() == 5u; }, kRecordWaitMs));
    EXPECT_EQ(server_.Requests().back().headers.at("range"), "bytes=5-2");
    server_.ClearRecords();
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(server_.BytesServed(kFilePath), 0u);
}

TEST_F(TestServerTest, PostHandlerGetsTheBodyAndChoosesTheReply)
{
    // The handler's pair gives the status and the body of the reply.
    server_.SetPostHandler("/collector", [](const std::string& body) {
        return body == "ping" ? std::make_pair(200, std::string("{\"result\":\"pong\"}"))
                              : std::make_pair(400, std::string("{\"result\":\"bad\"}"));
    });
    Options post;
    post.post = true;
    post.postBody = "ping";
    post.extraHeaders = {"Content-Type: application/json"};
    const Reply ok = Fetch(server_.Url("/collector"), post);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"result\":\"pong\"}");
    EXPECT_EQ(Header(ok, "content-type"), "application/json");

    post.postBody = std::string(5000, 'z'); // large enough for an Expect: 100-continue round
    const Reply bad = Fetch(server_.Url("/collector"), post);
    EXPECT_EQ(bad.status, 400);

    const auto records = server_.RequestsFor("/collector");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].method, "POST");
    EXPECT_EQ(records[0].body, "ping");
    EXPECT_EQ(records[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(records[1].body, std::string(5000, 'z'));

    // A POST to a path without a handler answers 404.
    EXPECT_EQ(Fetch(server_.Url("/no-handler"), post).status, 404);
}

TEST_F(TestServerTest, ConcurrentClientsGetTheirOwnRanges)
{
    const int kClients = 8;
    // 200000 / 8 = 25000, so client 7 asks for 175000-199999 and the slices cover the file
    // exactly.
    const uint64_t kSlice = kFileSize / kClients;
    // Sized before the threads start so each thread writes only its own element and the vector
    // never reallocates.
    std::vector<Reply> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            Options options;
            options.range = std::to_string(i * kSlice) + "-" + std::to_string((i + 1) * kSlice - 1);
            replies[i] = Fetch(Url(), options);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(replies[i].status, 206);
        EXPECT_EQ(replies[i].body, content_.substr(i * kSlice, kSlice));
    }
    EXPECT_EQ(server_.RequestCount(kFilePath), static_cast<size_t>(kClients));
    EXPECT_EQ(server_.BytesServed(kFilePath), kSlice * kClients);
}

TEST_F(TestServerTest, StopRefusesNewAndKeptAliveConnections)
{
    EasyHandle curl(curl_easy_init(), &curl_easy_cleanup);
    ASSERT_TRUE(curl);
    // Perform on a kept handle leaves the connection open for the next Perform on the same handle.
    ASSERT_EQ(Perform(curl.get(), Url()).status, 200); // leaves a kept-alive connection behind

    server_.Stop();
    const Reply reused = Perform(curl.get(), Url());
    EXPECT_EQ(reused.code, CURLE_COULDNT_CONNECT);
    const Reply fresh = Fetch(Url());
    EXPECT_EQ(fresh.code, CURLE_COULDNT_CONNECT);
    // Neither request after Stop reached the server, so only the first one is recorded.
    EXPECT_EQ(server_.RequestCount(kFilePath), 1u);
    server_.Stop(); // a second stop is harmless
}

TEST_F(TestServerTest, StopEndsAStallInProgress)
{
    FaultSwitches faults;
    faults.stallAfterBytes = 100;
    faults.stallDuringMs = kLongStallMs;
    // No remaining count, so the stall applies to every request until Stop ends it.
    server_.SetFaults(kFilePath, faults);
    Reply reply;
    std::atomic<size_t> received{0};
    Options options;
    options.received = &received;
    std::thread client([&] { reply = Fetch(Url(), options); });
    // The stall has begun once the client holds the bytes before it.
    const bool stalling = testsupport::PumpUntil([&] { return received >= 100; }, kRecordWaitMs);
    server_.Stop();
    client.join();
    ASSERT_TRUE(stalling);
    // Stop cuts the transfer, so the client gets an error with only the 100 bytes sent before the
    // stall.
    EXPECT_NE(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, content_.substr(0, 100));
}

TEST(TestServerPort, FixedPortServesAndABusyPortThrows)
{
    int port = 0;
    {
        // A server with no port given picks one; destroying it frees that port for the fixed
        // server below.
        TestServer probe;
        port = probe.Port();
    }
    TestServer fixed(port);
    EXPECT_EQ(fixed.Port(), port);
    EXPECT_EQ(fixed.BaseUrl(), "http://127.0.0.1:" + std::to_string(port));
    fixed.AddFile("/a", "abc");
    EXPECT_EQ(Fetch(fixed.Url("/a")).body, "abc");
    // The port is now held by fixed, so a second server on it must throw.
    EXPECT_THROW(TestServer busy(port), std::runtime_error);
}

}  // namespace
