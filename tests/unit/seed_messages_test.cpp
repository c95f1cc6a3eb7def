/*
 * Checks the seed messages' JSON in both directions. Reports built from an info block and a
 * function block are compared byte for byte with golden files, and the time format is checked on
 * fixed dates. Replies to registration and to the download status key request are read from tables
 * of well-formed, odd-typed and broken inputs. Each case states whether the read succeeds and,
 * when it does, which values come out; members of the wrong type fall back to defaults rather than
 * failing the read.
 */
#include "seed/SeedMessages.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

namespace {

// Golden files are read from the source tree. Callers reject an empty text first, so a comparison
// can never pass against an empty golden.
std::string Golden(const std::string& name)
{
    return testsupport::ReadFile(std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/seed/" + name);
}

SeedInfo Info(int32_t functionType, const std::string& time)
{
    SeedInfo info;
    info.service = "QRL-01";
    info.functionType = functionType;
    info.time = time;
    return info;
}

TEST(SeedReport, RegistrationMatchesGoldenText)
{
    const std::string golden = Golden("report_1001.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(MakeSeedReport(Info(1001, "26-03-07 09:05:31.042"), SeedRegisterFunction()), golden);
}

TEST(SeedReport, DownloadEndMatchesGoldenText)
{
    const std::string golden = Golden("report_2202.json");
    ASSERT_FALSE(golden.empty());
    SeedFunction function;
    function.seqUid = "SEQ-42";
    // The quotes in the message must be escaped in the JSON string, so the golden text also pins
    // the escaping.
    function.message = "http://127.0.0.1:8080/game/data \"1\".zip";
    EXPECT_EQ(MakeSeedReport(Info(2202, "26-12-31 23:59:59.999"), function), golden);
}

TEST(SeedReport, FunctionTypeIsANumberAndRegistrationHasOnlyTheExtension)
{
    Json::Value report;
    ASSERT_TRUE(Json::Reader().parse(MakeSeedReport(Info(1001, "t"), SeedRegisterFunction()), report));
    EXPECT_EQ(report["info"]["function_type"].type(), Json::intValue);
    EXPECT_EQ(report["info"]["function_type"].asInt(), 1001);
    // Registration passes an empty SeedRegisterFunction, yet the function object still carries
    // exactly one member, extension.
    EXPECT_EQ(report["function"].getMemberNames(), std::vector<std::string>{"extension"});
}

TEST(SeedReport, TimeIsTwoDigitYearFromTwoThousandWithMilliseconds)
{
    // 2026 gives 26 and 2009 gives 09: the year is two digits counted from 2000, the other fields
    // are zero-padded, and milliseconds take three places.
    wxDateTime when(7, wxDateTime::Mar, 2026, 9, 5, 31, 42);
    EXPECT_EQ(SeedTime(when), "26-03-07 09:05:31.042");
    wxDateTime late(31, wxDateTime::Dec, 2009, 23, 59, 59, 999);
    EXPECT_EQ(SeedTime(late), "09-12-31 23:59:59.999");
}

// One reply text, whether ReadRegistrationReply accepts it, and the result code and sequence id
// expected when it does.
struct RegistrationCase
{
    const char* name;
    std::string text;
    bool parses;
    std::string resultCode;
    std::string seqUid;
};

TEST(RegistrationReply, ReadsMembersAndFallsBackToDefaults)
{
    // A number result_code, a result that is not an object, or a root that is not an object leaves
    // fields empty but still parses. Comments are accepted. Only text that is empty, not JSON, cut
    // short or nested too deep returns false.
    const RegistrationCase cases[] = {
        {"complete",
         R"({"info":{"function_type":1001,"service":"s"},"result":{"result_code":"0","seq_uid":"U1"}})", true,
         "0", "U1"},
        {"comments allowed", "// reply\n{\"result\":{\"result_code\":\"0\",\"seq_uid\":\"U2\"}}", true, "0",
         "U2"},
        {"number result code", R"({"result":{"result_code":0,"seq_uid":"U3"}})", true, "", "U3"},
        {"absent members", "{}", true, "", ""},
        {"result is a string", R"({"result":"0"})", true, "", ""},
        {"result is an array", R"({"result":["0"]})", true, "", ""},
        {"seq_uid is an object", R"({"result":{"result_code":"0","seq_uid":{"a":1}}})", true, "0", ""},
        {"root is an array", R"([{"result":{"result_code":"0"}}])", true, "", ""},
        {"root is a number", "5", true, "", ""},
        {"empty", "", false, "", ""},
        {"not JSON", "<html>busy</html>", false, "", ""},
        {"cut short", R"({"result":{"result_code":"0")", false, "", ""},
        {"nested past the reader's limit", std::string(5000, '[') + std::string(5000, ']'), false, "", ""},
    };
    for (const RegistrationCase& c : cases) {
        SeedInfo info;
        SeedResult result;
        // Preset, so that a case expecting an empty code shows that the reader reset the field
        // rather than leaving it.
        result.resultCode = "untouched";
        EXPECT_EQ(ReadRegistrationReply(c.text, info, result), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(result.resultCode, c.resultCode) << c.name;
            EXPECT_EQ(result.seqUid, c.seqUid) << c.name;
        }
    }
}

TEST(RegistrationReply, InfoFunctionTypeIsReadAsInteger)
{
    SeedInfo info;
    SeedResult result;
    ASSERT_TRUE(
        ReadRegistrationReply(R"({"info":{"function_type":1001,"time":"t","service":7}})", info, result));
    EXPECT_EQ(info.functionType, 1001);
    EXPECT_EQ(info.time, "t");
    // service holds a number here, so it reads as an empty string.
    EXPECT_EQ(info.service, "");
    // A string function_type reads as 0, not as 1001.
    ASSERT_TRUE(ReadRegistrationReply(R"({"info":{"function_type":"1001"}})", info, result));
    EXPECT_EQ(info.functionType, 0);
}

// valid is the reader's return value; result and key are checked only when it is true.
struct KeyCase
{
    const char* name;
    std::string text;
    bool valid;
    bool result;
    std::string key;
};

TEST(DownloadStatusKeyReply, AppliesTruthRuleAndDefaults)
{
    // Result follows a truth rule: false, 0, an empty string, null and an empty object are false,
    // while the string "false" and a non-empty array are true. A missing or non-string Key gives
    // "0". A root that is an empty object, an empty array, a number or not JSON makes the reply
    // invalid, but a non-empty array root is valid with the defaults.
    const KeyCase cases[] = {
        {"true with key", R"({"Result":true,"Key":"K1"})", true, true, "K1"},
        {"string false is a non-empty string", R"({"Result":"false","Key":"K2"})", true, true, "K2"},
        {"no key gives 0", R"({"Result":true})", true, true, "0"},
        {"key of another type gives 0", R"({"Result":1,"Key":123})", true, true, "0"},
        {"false", R"({"Result":false,"Key":"K3"})", true, false, "K3"},
        {"zero", R"({"Result":0})", true, false, "0"},
        {"empty string", R"({"Result":""})", true, false, "0"},
        {"null", R"({"Result":null})", true, false, "0"},
        {"empty object", R"({"Result":{}})", true, false, "0"},
        {"non-empty array value", R"({"Result":[0]})", true, true, "0"},
        {"absent result", R"({"Key":"K4"})", true, false, "K4"},
        {"non-empty array root", R"([1,2])", true, false, "0"},
        {"empty object root", "{}", false, false, "0"},
        {"empty array root", "[]", false, false, "0"},
        {"number root", "42", false, false, "0"},
        {"not JSON", "Key=K5", false, false, "0"},
        {"empty", "", false, false, "0"},
    };
    for (const KeyCase& c : cases) {
        DownloadStatusKeyReply reply;
        EXPECT_EQ(ReadDownloadStatusKeyReply(c.text, reply), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(reply.result, c.result) << c.name;
            EXPECT_EQ(reply.key, c.key) << c.name;
        }
    }
}

} // namespace
