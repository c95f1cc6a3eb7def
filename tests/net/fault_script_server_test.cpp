// The scripted server's answers are what the seeded fault test takes them for: a wrong answer
// of the fixture would pass for a fault of the worker, or hide one.
#include "tests/support/FaultScriptServer.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace {

using testsupport::FaultScriptServer;
using testsupport::ScriptedFault;
using testsupport::ServedAnswer;
using testsupport::TestServer;

const char* const kPath = "/files/data.bin";
const uint64_t kSize = 300000;
const uint32_t kSeed = 5;
const uint64_t kFirst = 1000;
const uint64_t kLast = 99999; // inclusive
const int kHoldMs = 100;
const auto kWaitBound = std::chrono::seconds(20);
const auto kPoll = std::chrono::milliseconds(10);

std::string RangeHeader(uint64_t first, uint64_t last)
{
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

ScriptedFault Fault(ScriptedFault::Shape shape, ScriptedFault::Break cut = ScriptedFault::NONE,
                    int holdMs = 0)
{
    ScriptedFault fault;
    fault.shape = shape;
    fault.cut = cut;
    fault.holdMs = holdMs;
    return fault;
}

class FaultScriptServerTest : public ::testing::Test
{
  protected:
    FaultScriptServerTest() : content_(TestServer::GenerateContent(kSize, kSeed))
    {
        server_.AddFile(kPath, content_);
    }

    // A GET on its own thread while this one lets held stalls go; the result once it is there.
    httplib::Result Get(const httplib::Headers& headers)
    {
        const std::string url = server_.Url("");
        auto answer = std::async(std::launch::async, [url, headers] {
            httplib::Client client(url);
            return client.Get(kPath, headers);
        });
        const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
        while (answer.wait_for(kPoll) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            server_.ReleaseDue();
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return answer.get();
    }

    static httplib::Headers Range(uint64_t first, uint64_t last)
    {
        return {{"Range", RangeHeader(first, last)}};
    }

    FaultScriptServer server_;
    std::string content_;
};

TEST_F(FaultScriptServerTest, ShapesAnswerAsNamed)
{
    const std::string slice = content_.substr(kFirst, kLast - kFirst + 1);
    struct Case
    {
        const char* name;
        ScriptedFault::Shape shape;
        int status;
        bool changes; // the file the server holds changes with the answer
        bool whole;   // the body is the whole file the server holds afterwards
        bool asked;   // the body and Content-Range are the range asked for
        const char* encoding;
    };
    const Case cases[] = {
        {"as asked", ScriptedFault::AS_ASKED, 206, false, false, true, ""},
        {"whole file", ScriptedFault::WHOLE_FILE, 200, false, true, false, ""},
        {"wrong start", ScriptedFault::WRONG_START, 206, false, false, false, ""},
        {"longer", ScriptedFault::LONGER, 200, true, true, false, ""},
        {"shorter", ScriptedFault::SHORTER, 200, true, true, false, ""},
        {"replaced", ScriptedFault::REPLACED, 206, true, false, true, ""},
        {"gzip", ScriptedFault::GZIP, 200, false, true, false, "gzip"},
        {"416", ScriptedFault::STATUS_416, 416, false, false, false, ""},
        {"503", ScriptedFault::STATUS_503, 503, false, false, false, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        server_.AddFile(kPath, content_);
        server_.SetScript(kPath, {Fault(test.shape)});
        const httplib::Result result = Get(Range(kFirst, kLast));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, test.status);
        const std::string now = *server_.Content(kPath);
        EXPECT_EQ(now != content_, test.changes);
        if (test.shape == ScriptedFault::LONGER) {
            EXPECT_GT(now.size(), content_.size());
        }
        if (test.shape == ScriptedFault::SHORTER) {
            EXPECT_LT(now.size(), content_.size());
        }
        EXPECT_EQ(result->get_header_value("Content-Encoding"), test.encoding);
        if (test.whole) {
            EXPECT_TRUE(result->body == now);
        }
        if (test.asked) {
            EXPECT_TRUE(result->body == now.substr(kFirst, kLast - kFirst + 1));
            EXPECT_EQ(result->get_header_value("Content-Range"), "bytes " + std::to_string(kFirst) + "-" +
                                                                     std::to_string(kLast) + "/" +
                                                                     std::to_string(now.size()));
        }
        if (test.shape == ScriptedFault::WRONG_START) {
            unsigned long long first = 0;
            unsigned long long last = 0;
            ASSERT_EQ(std::sscanf(result->get_header_value("Content-Range").c_str(), "bytes %llu-%llu/",
                                  &first, &last),
                      2);
            EXPECT_NE(first, kFirst);
            EXPECT_TRUE(result->body == content_.substr(first, last - first + 1));
        }
        const std::vector<ServedAnswer> served = server_.Served(kPath);
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(served.back().status, test.status);
        EXPECT_EQ(served.back().range, RangeHeader(kFirst, kLast));
    }
    // Past the script every answer is sound again.
    server_.AddFile(kPath, content_);
    const httplib::Result sound = Get(Range(kFirst, kLast));
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->status, 206);
    EXPECT_TRUE(sound->body == slice);
}

// A sound server's If-Range: the range for the version named, the whole file for another.
TEST_F(FaultScriptServerTest, IfRangeGetsTheWholeFileOnceTheFileChanged)
{
    const httplib::Result first = Get(Range(kFirst, kLast));
    ASSERT_TRUE(first);
    const std::string etag = first->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());

    httplib::Headers headers = Range(kFirst, kLast);
    headers.emplace("If-Range", etag);
    const httplib::Result same = Get(headers);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 206);

    server_.SetScript(kPath, {Fault(ScriptedFault::REPLACED)});
    const httplib::Result changed = Get(headers);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), etag);
    EXPECT_TRUE(changed->body == *server_.Content(kPath));
    EXPECT_FALSE(changed->body == content_);
}

TEST_F(FaultScriptServerTest, BreaksCutOrHoldTheBody)
{
    // A drop ends the answer short of its announced length.
    server_.SetScript(kPath, {Fault(ScriptedFault::AS_ASKED, ScriptedFault::DROP)});
    const httplib::Result dropped = Get(Range(kFirst, kLast));
    EXPECT_FALSE(dropped);

    // A stall holds the body until its time is up and the waiting side lets it go.
    server_.SetScript(kPath, {Fault(ScriptedFault::AS_ASKED, ScriptedFault::STALL, kHoldMs)});
    const auto before = std::chrono::steady_clock::now();
    const httplib::Result stalled = Get(Range(kFirst, kLast));
    ASSERT_TRUE(stalled);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kHoldMs));
    EXPECT_TRUE(stalled->body == content_.substr(kFirst, kLast - kFirst + 1));
}

// An answer of the old version still under way when the file changes is cut, so no client can
// complete a version the server no longer holds.
TEST_F(FaultScriptServerTest, AChangeCutsTheAnswersOfTheOldVersion)
{
    // Held long enough for the second request to change the file first.
    const int kHeldUntilChanged = 60000;
    server_.SetScript(kPath, {Fault(ScriptedFault::AS_ASKED, ScriptedFault::STALL, kHeldUntilChanged),
                              Fault(ScriptedFault::REPLACED)});
    const std::string url = server_.Url("");
    auto held = std::async(std::launch::async, [url] {
        httplib::Client client(url);
        return client.Get(kPath, Range(kFirst, kLast));
    });
    const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
    while (server_.Served(kPath).empty() && std::chrono::steady_clock::now() < deadline)
        held.wait_for(kPoll);
    ASSERT_EQ(server_.Served(kPath).size(), 1u);

    const httplib::Result changing = Get(Range(kFirst, kLast));
    ASSERT_TRUE(changing);
    EXPECT_EQ(changing->status, 206);
    // Letting the hold go sends nothing more of the old version.
    server_.ClearScripts();
    ASSERT_EQ(held.wait_for(kWaitBound), std::future_status::ready);
    EXPECT_FALSE(held.get());
    EXPECT_TRUE(server_.Served(kPath).front().cutByChange);
}

} // namespace
