/*
 * Tests for SeedSteps against a FakeCollector served by a local TestServer, with logged lines
 * caught by LogCapture. Each test builds endpoints, fetches a key with RequestKey, runs one or
 * more Step calls, then compares the held key and the exact error lines. A key that is empty after
 * RequestKey, whether from failure or ClearKey, makes the next step log "[E] Insufficient key".
 */
#include "seed/SeedSteps.h"

#include "tests/support/FakeCollector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::FakeCollector;
using testsupport::LogCapture;
using testsupport::TestServer;

namespace {

using Lines = std::vector<std::string>;

// Members are built in declaration order, so server_ exists before collector_ registers on it.
class SeedStepsTest : public ::testing::Test
{
  protected:
    // Points the key request at the collector and enables every step endpoint, the setup under
    // which a step with a valid key logs nothing.
    SeedSteps::Endpoints AllEndpoints() const
    {
        SeedSteps::Endpoints endpoints;
        endpoints.keyUrl = collector_.KeyUrl();
        endpoints.postStart = endpoints.postSeed = endpoints.postEnd = true;
        return endpoints;
    }

    TestServer server_;
    FakeCollector collector_{server_};
    LogCapture log_;
};

TEST_F(SeedStepsTest, KeyRequestPostsTheEmptyKeyObjectAndTakesTheKey)
{
    SeedSteps steps(AllEndpoints(), "");
    steps.RequestKey();
    EXPECT_EQ(steps.Key(), "KEY-1");
    // The request body carries the current key, empty here, as a JSON object; the default
    // collector reply yields "KEY-1".
    EXPECT_EQ(collector_.KeyRequestBodies(), Lines{"{\"Key\":\"\"}"});
    const auto requests = server_.RequestsFor(FakeCollector::kKeyPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    steps.Step(SeedSteps::POST_START);
    steps.Step(SeedSteps::POST_SEED);
    steps.Step(SeedSteps::POST_END);
    // Nothing clears log_ in this test, so the empty list shows that neither the key request nor
    // any of the three steps logged an error.
    EXPECT_EQ(log_.Lines(), Lines{});
}

struct KeyReplyCase
{
    const char* name;
    int status;
    std::string body;
    std::string key; // after the request
    Lines log;       // of the request and one following step
};

// Per the table, "Invalid result" covers parsed replies whose Result is false, absent or not an
// object, while "Invalid response" covers an empty object and replies that are not a JSON object.
// A non-200 status or an oversized body gives "Fail to request".
TEST_F(SeedStepsTest, KeyReplyDecidesTheKeyAndFailuresEmptyIt)
{
    const std::string invalidResponse = "[E] Fail to get download status key(Invalid response)";
    const std::string invalidResult = "[E] Fail to get download status key(Invalid result)";
    const std::string requestFailed = "[E] Fail to request download status key";
    const std::string insufficient = "[E] Insufficient key";
    // The last case pads 3 MiB of spaces before "{}", so a parseable object still counts as a
    // failed request by size alone.
    const KeyReplyCase cases[] = {
        {"key given", 200, R"({"Result":true,"Key":"K-7"})", "K-7", {}},
        {"Result the string false", 200, R"({"Result":"false","Key":"K-8"})", "K-8", {}},
        {"no Key member", 200, R"({"Result":true})", "0", {}},
        {"Result false", 200, R"({"Result":false,"Key":"K-9"})", "", {invalidResult, insufficient}},
        {"Result absent", 200, R"({"Key":"K-9"})", "", {invalidResult, insufficient}},
        {"array reply", 200, R"(["K-9"])", "", {invalidResult, insufficient}},
        {"empty object", 200, "{}", "", {invalidResponse, insufficient}},
        {"not JSON", 200, "<html>busy</html>", "", {invalidResponse, insufficient}},
        {"string reply", 200, "\"K-9\"", "", {invalidResponse, insufficient}},
        {"empty body", 200, "", "", {invalidResponse, insufficient}},
        {"status 500", 500, R"({"Result":true,"Key":"K-9"})", "", {requestFailed, insufficient}},
        {"huge reply", 200, std::string(3 * 1024 * 1024, ' ') + "{}", "", {requestFailed, insufficient}},
    };
    for (const KeyReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeedSteps steps(AllEndpoints(), "");
        // Priming with "OLD" shows that a failed reply empties an existing key rather than leaving
        // it.
        collector_.SetKeyReply(200, R"({"Result":true,"Key":"OLD"})");
        steps.RequestKey();
        ASSERT_EQ(steps.Key(), "OLD");
        // Only the second request and the step after it are compared.
        log_.Clear();
        collector_.SetKeyReply(c.status, c.body);
        steps.RequestKey();
        EXPECT_EQ(steps.Key(), c.key);
        steps.Step(SeedSteps::POST_START);
        EXPECT_EQ(log_.Lines(), c.log);
    }
}

// Covers a refused connection (server stopped after its URL was taken), a malformed URL and a
// non-HTTP scheme, all counted as a failed request.
TEST_F(SeedStepsTest, UnreachableOrBadKeyUrlEmptiesTheKey)
{
    TestServer down;
    const std::string deadUrl = down.Url(FakeCollector::kKeyPath);
    down.Stop();
    for (const std::string& url : {deadUrl, std::string("not a url"), std::string("ftp://127.0.0.1/key")}) {
        SCOPED_TRACE(url);
        SeedSteps::Endpoints endpoints = AllEndpoints();
        endpoints.keyUrl = url;
        SeedSteps steps(endpoints, "");
        log_.Clear();
        steps.RequestKey();
        steps.Step(SeedSteps::POST_START);
        EXPECT_EQ(steps.Key(), "");
        EXPECT_EQ(log_.Lines(), (Lines{"[E] Fail to request download status key", "[E] Insufficient key"}));
    }
}

// With no key URL, every RequestKey logs "Can't request" and sends nothing, and the two errors
// repeat for each file.
TEST_F(SeedStepsTest, WithoutKeyUrlEveryFileStartLogsTwoErrors)
{
    SeedSteps::Endpoints endpoints = AllEndpoints();
    endpoints.keyUrl.clear();
    SeedSteps steps(endpoints, "");
    for (int file = 0; file < 2; ++file) {
        steps.RequestKey();
        steps.Step(SeedSteps::POST_START);
    }
    EXPECT_EQ(log_.Lines(), (Lines{"[E] Can't request download status key", "[E] Insufficient key",
                                   "[E] Can't request download status key", "[E] Insufficient key"}));
    EXPECT_EQ(collector_.KeyRequestCount(), 0u);
}

struct StepCase
{
    const char* name;
    bool postStart, postSeed, postEnd;
    SeedSteps::Kind kind;
    Lines log;
};

// An end needs postseed as well as postend and names postseed "on ending" when it is missing. A
// start needs only poststart, and an end does not need poststart.
TEST_F(SeedStepsTest, StepsNameTheMissingEndpoint)
{
    const StepCase cases[] = {
        {"start without poststart",
         false,
         true,
         true,
         SeedSteps::POST_START,
         {"[E] Fail to find seed url for poststart"}},
        {"progress without postseed",
         true,
         false,
         true,
         SeedSteps::POST_SEED,
         {"[E] Fail to find seed url for postseed"}},
        {"end without postend",
         true,
         true,
         false,
         SeedSteps::POST_END,
         {"[E] Fail to find seed url for postend"}},
        {"end without postseed",
         true,
         false,
         true,
         SeedSteps::POST_END,
         {"[E] Fail to find seed url for postseed on ending"}},
        {"end with both", false, true, true, SeedSteps::POST_END, {}},
        {"start with poststart only", true, false, false, SeedSteps::POST_START, {}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeedSteps::Endpoints endpoints;
        endpoints.keyUrl = collector_.KeyUrl();
        endpoints.postStart = c.postStart;
        endpoints.postSeed = c.postSeed;
        endpoints.postEnd = c.postEnd;
        SeedSteps steps(endpoints, "");
        steps.RequestKey();
        // The key must be valid before the step so that the only expected line comes from the
        // missing endpoint.
        ASSERT_EQ(steps.Key(), "KEY-1");
        log_.Clear();
        steps.Step(c.kind);
        EXPECT_EQ(log_.Lines(), c.log);
    }
}

// ClearKey empties a key that was fetched successfully, so the progress step reports the key, not
// an endpoint.
TEST_F(SeedStepsTest, ClearedKeyIsInsufficient)
{
    SeedSteps steps(AllEndpoints(), "");
    steps.RequestKey();
    steps.ClearKey();
    steps.Step(SeedSteps::POST_SEED);
    EXPECT_EQ(log_.Lines(), Lines{"[E] Insufficient key"});
}

} // namespace
