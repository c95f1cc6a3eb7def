/*
 * Drives PostHTTP against a local TestServer whose handler at kPath keeps the posted body and
 * answers with the fixture's status_ and reply_. Each test sets those two fields, posts, and then
 * checks the return value, the response string, LastFailure() and the server's request log. The
 * failure texts differ by platform, so the expected prefixes and codes are chosen at compile time.
 * Fault switches on the server stall an answer to exercise the phase time-out and the abort check.
 * The last suite calls SplitUrl directly, with no server.
 */
#include "seed/PostHTTP.h"

#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>
#endif

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

using testsupport::FaultSwitches;
using testsupport::TestServer;

namespace {

const char* const kPath = "/collector/echo";
// Longer than any phase may wait, so only a time-out can end the exchange.
const int kSlowCollectorMs = 10000;
// Each half names its failures after the step and gives its own client's code.
#ifdef _WIN32
// WinHTTP connects when the request goes out.
const char* const kRefusedPrefix = "FAILED WinHttpSendRequest[";
// ERROR_WINHTTP_TIMEOUT; Wine's WinHTTP passes on the socket's WSAETIMEDOUT instead.
const std::set<std::string> kTimedOut = {"FAILED WinHttpReceiveResponse[12002]", "FAILED WinHttpReceiveResponse[10060]"};
// The Windows half has no code for an abandoned exchange.
const char* const kAborted = "RequestResponse() Unexpected Exception Occurred [0]";
#else
// Compared only as a prefix, so the code inside the bracket that follows is never checked.
const char* const kRefusedPrefix = "FAILED WinHttpConnect[";
// A set, so that count() == 1 accepts any one of its members as the time-out text.
const std::set<std::string> kTimedOut = {"FAILED WinHttpReceiveResponse[28]"}; // CURLE_OPERATION_TIMEDOUT
const char* const kAborted = "RequestResponse() Unexpected Exception Occurred [42]"; // CURLE_ABORTED_BY_CALLBACK
#endif

class PostHTTPTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // status_ and reply_ are read when each request arrives, so a test can change them between
        // posts without registering the handler again; received_ holds only the last body.
        server_.SetPostHandler(kPath, [this](const std::string& body) {
            received_ = body;
            return std::make_pair(status_, reply_);
        });
    }

    TestServer server_;
    int status_ = 200;
    std::string reply_ = "{\"Result\":true}";
    std::string received_;
};

TEST_F(PostHTTPTest, PostsJsonWithUserAgentAndReadsTheWholeBody)
{
    // 300 * 1024 = 307200 bytes, compared whole below, so a client that kept only its first read
    // would fail.
    reply_ = TestServer::GenerateContent(300 * 1024, 7); // arrives in many pieces
    PostHTTP post;
    std::string response;
    const std::string body = "eyJLZXkiOiIifQ==";
    // The query string must reach the server unchanged, as "a=1&b=2".
    ASSERT_TRUE(post.Post(server_.Url(std::string(kPath) + "?a=1&b=2"), body, response))
        << post.LastFailure();
    EXPECT_EQ(response, reply_);

    const auto requests = server_.RequestsFor(kPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].query, "a=1&b=2");
    EXPECT_EQ(requests[0].body, body);
    // at() throws on a missing header, which fails the test instead of comparing against an empty
    // value.
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "ZAVUDUDOZUDEZUDU");
}

TEST_F(PostHTTPTest, OnlyStatus200Succeeds)
{
    // Other 2xx codes, a redirect, a client error and a server error: each must fail, leave
    // response as "before", and name the status, e.g. 404 gives "FAILED Response HTTP STATUS is
    // [404]".
    for (const int status : {201, 204, 302, 404, 500}) {
        status_ = status;
        PostHTTP post;
        std::string response = "before";
        EXPECT_FALSE(post.Post(server_.Url(kPath), "x", response)) << status;
        EXPECT_EQ(response, "before") << status;
        EXPECT_EQ(post.LastFailure(), "FAILED Response HTTP STATUS is [" + std::to_string(status) + "]");
    }
}

TEST_F(PostHTTPTest, Status200WithoutBodyGivesEmptyResponse)
{
    // A 200 with no body still succeeds and overwrites response with an empty string.
    reply_.clear();
    PostHTTP post;
    std::string response = "before";
    EXPECT_TRUE(post.Post(server_.Url(kPath), "x", response));
    EXPECT_EQ(response, "");
}

TEST_F(PostHTTPTest, EmptyBodyIsNeverSent)
{
    PostHTTP post;
    std::string response = "before";
    // An empty body is refused before any connection, so the server counts zero requests.
    EXPECT_FALSE(post.Post(server_.Url(kPath), "", response));
    EXPECT_EQ(response, "before");
    EXPECT_EQ(server_.RequestCount(kPath), 0u);
}

TEST_F(PostHTTPTest, ObjectPostsAgainAfterAFailure)
{
    // Starting and stopping a server leaves a port with no listener, so the first post is refused.
    TestServer down;
    const std::string deadUrl = down.Url(kPath);
    down.Stop();

    PostHTTP post;
    std::string response;
    EXPECT_FALSE(post.Post(deadUrl, "x", response));
    // rfind(prefix, 0) returns 0 only when LastFailure() begins with the prefix.
    EXPECT_EQ(post.LastFailure().rfind(kRefusedPrefix, 0), 0u) << post.LastFailure();
    // The same object then meets an HTTP failure and a success, so no earlier failure may stick;
    // received_ shows the second body arrived.
    status_ = 500;
    EXPECT_FALSE(post.Post(server_.Url(kPath), "x", response));
    status_ = 200;
    EXPECT_TRUE(post.Post(server_.Url(kPath), "second", response)) << post.LastFailure();
    EXPECT_EQ(received_, "second");
    EXPECT_EQ(response, reply_);
}

TEST_F(PostHTTPTest, SlowCollectorTimesOutAfterAPhase)
{
    // Far below the collector's delay, so waiting for its answer cannot pass for the time-out.
    const long kPhaseMs = 500;
    // The answer is held for 10000 ms, while the phase is 500 ms.
    FaultSwitches slow;
    slow.stallBeforeMs = kSlowCollectorMs;
    server_.SetFaults(kPath, slow);
    PostHTTP post;
    post.SetPhaseTimeoutMs(kPhaseMs);
    std::string response = "before";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(post.Post(server_.Url(kPath), "x", response));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Not before the phase ran out, and not after the collector answered.
    EXPECT_GE(ms, kPhaseMs);
    // A run of e.g. 520 ms passes; one that waited out the stall would take at least 10000 ms.
    EXPECT_LT(ms, kSlowCollectorMs);
    EXPECT_EQ(kTimedOut.count(post.LastFailure()), 1u) << post.LastFailure();
    EXPECT_EQ(response, "before");
}

TEST_F(PostHTTPTest, AbortCheckEndsTheExchange)
{
    FaultSwitches slow;
    slow.stallBeforeMs = kSlowCollectorMs;
    server_.SetFaults(kPath, slow);
    PostHTTP post;
    int polls = 0;
    // The check returns false on its first poll and true from the second on, so the exchange
    // starts and is then cut while the collector stalls.
    post.SetAbortCheck([&] { return ++polls > 1; });
    std::string response;
    EXPECT_FALSE(post.Post(server_.Url(kPath), "x", response));
    EXPECT_EQ(post.LastFailure(), kAborted);
}

TEST_F(PostHTTPTest, UpperCaseHttpsSchemeStillSpeaksTls)
{
    // The test server speaks plain HTTP: a TLS client fails, a plain-text client would get 200.
    PostHTTP post;
    std::string response;
    // Upper-case scheme pointed at the test server's plain-HTTP port.
    const std::string url = "HTTPS://127.0.0.1:" + std::to_string(server_.Port()) + kPath;
    EXPECT_FALSE(post.Post(url, "secret-report", response));
    // The handler never ran, and no recorded request holds the body as plain text.
    EXPECT_EQ(received_, "");
    for (const auto& request : server_.Requests())
        EXPECT_EQ(request.body.find("secret-report"), std::string::npos);
}

TEST_F(PostHTTPTest, OversizedReplyFailsAndLargeOneIsKept)
{
    PostHTTP post;
    std::string response = "before";
    // 2 * 1024 * 1024 = 2097152 bytes must fail and leave response untouched, while 900 * 1024 =
    // 921600 is kept whole; the size limit lies between the two.
    reply_ = std::string(2 * 1024 * 1024, 'x');
    EXPECT_FALSE(post.Post(server_.Url(kPath), "x", response));
    EXPECT_EQ(response, "before");
    reply_ = std::string(900 * 1024, 'y');
    EXPECT_TRUE(post.Post(server_.Url(kPath), "x", response));
    EXPECT_EQ(response.size(), reply_.size());
}

TEST_F(PostHTTPTest, TextsThatAreNoHttpUrlFailWithoutARequest)
{
    const std::string port = std::to_string(server_.Port());
    // Each text lacks a usable scheme, host or port, or holds a space; 99999 exceeds the largest
    // port, 65535.
    const std::string cases[] = {
        "",
        "not a url",
        "127.0.0.1:" + port + kPath,
        "ftp://127.0.0.1:" + port + kPath,
        "file:///etc/passwd",
        "http://",
        "http://127.0.0.1:" + port + "/collector/echo with space",
        "http://127.0.0.1:99999/x",
    };
    for (const std::string& url : cases) {
        PostHTTP post;
        std::string response = "before";
        EXPECT_FALSE(post.Post(url, "x", response)) << url;
        EXPECT_EQ(response, "before") << url;
    }
    // One check after the loop: none of the texts may have reached the server.
    EXPECT_TRUE(server_.Requests().empty());
}

struct SplitCase
{
    std::string url;
    std::string scheme;
    std::string host;
    uint16_t port;
    std::string object;
};

TEST(PostHTTPSplit, TakesTheSchemesDefaultPortWhenNoneIsNamed)
{
    // With no port named, http gives 80 and https gives 443 whatever the scheme's case. The scheme
    // is kept as written, an empty path becomes "/", and the query stays in object.
    const SplitCase cases[] = {
        {"http://collector.test/seed?x=1", "http", "collector.test", 80, "/seed?x=1"},
        {"https://collector.test/seed", "https", "collector.test", 443, "/seed"},
        {"HTTPS://collector.test", "HTTPS", "collector.test", 443, "/"},
        {"http://127.0.0.1:8080/a/b", "http", "127.0.0.1", 8080, "/a/b"},
    };
    for (const SplitCase& c : cases) {
        UrlParts parts;
        ASSERT_TRUE(PostHTTP::SplitUrl(c.url, parts)) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.object, c.object) << c.url;
    }
}

} // namespace
