/*
 * Checks how ReadThrowInterval turns a reply text into a ThrowInterval record. When the text
 * parses as JSON, the call returns true and the tests expect all four fields to be written, with
 * absent, mistyped or out-of-range members taking the values false, 1, 120000 and empty. When the
 * text does not parse, the call returns false and the record is left exactly as given. Every case
 * starts from the same Untouched record, so a field the reader failed to write would still show
 * its marker value.
 */
#include "seed/ReadThrowInterval.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A record no reply produces, so that "left unchanged" is visible.
ThrowInterval Untouched()
{
    // The marker values 7, 99 and "untouched" appear in no expected row, so a row can only pass if
    // its field was overwritten.
    ThrowInterval record;
    record.result = true;
    record.resultCode = 7;
    record.interval = 99;
    record.description = "untouched";
    return record;
}

TEST(ReadThrowIntervalTest, RepliesFillTheRecord)
{
    struct Case
    {
        const char* reply;
        bool result;
        int32_t resultCode;
        int32_t interval;
        const char* description;
    };
    // Each row lists a reply and the record expected after it. For example, {"Milisecond":45}
    // keeps interval 45 while result, resultCode and description fall back to false, 1 and empty.
    const Case cases[] = {
        {R"({"Result":true,"ResultCode":0,"Description":"ok","Milisecond":30})", true, 0, 30, "ok"},
        {"{}", false, 1, 120000, ""},
        {R"({"Milisecond":45})", false, 1, 45, ""},
        {"// the collector may comment\n{\"Result\": 1 /* inline */, \"ResultCode\": -3}", true, -3, 120000,
         ""},
        {R"({"Description":"설명 ✓"})", false, 1, 120000, "설명 ✓"},
        // Truth values: non-zero numbers and non-empty texts and containers are true.
        {R"({"Result":"false"})", true, 1, 120000, ""},
        {R"({"Result":0})", false, 1, 120000, ""},
        {R"({"Result":0.5})", true, 1, 120000, ""},
        {R"({"Result":""})", false, 1, 120000, ""},
        {R"({"Result":null})", false, 1, 120000, ""},
        {R"({"Result":[]})", false, 1, 120000, ""},
        {R"({"Result":{"a":1}})", true, 1, 120000, ""},
        // Members of another type, or out of range, take their defaults.
        {R"({"ResultCode":"5","Milisecond":"30","Description":5})", false, 1, 120000, ""},
        {R"({"Milisecond":1.5})", false, 1, 120000, ""},
        {R"({"Milisecond":2.0})", false, 1, 2, ""},
        {R"({"Milisecond":5000000000})", false, 1, 120000, ""},
        {R"({"Milisecond":{"value":30},"Description":["x"]})", false, 1, 120000, ""},
        // A reply that parses but is no object has none of the members.
        {"[1, 2, 3]", false, 1, 120000, ""},
        {"42", false, 1, 120000, ""},
        // Key names are exact.
        {R"({"milisecond":30,"result":true})", false, 1, 120000, ""},
    };
    for (const Case& c : cases) {
        // A fresh record for each row keeps values from an earlier row from hiding a field that
        // was not written.
        ThrowInterval record = Untouched();
        ASSERT_TRUE(ReadThrowInterval(c.reply, record)) << c.reply;
        EXPECT_EQ(record.result, c.result) << c.reply;
        EXPECT_EQ(record.resultCode, c.resultCode) << c.reply;
        EXPECT_EQ(record.interval, c.interval) << c.reply;
        // The expected text is decoded from UTF-8 here, so the non-ASCII row checks the reader's
        // decoding and not just the byte count.
        EXPECT_EQ(record.description, wxString::FromUTF8(c.description)) << c.reply;
    }
}

TEST(ReadThrowIntervalTest, TextThatDoesNotParseLeavesTheRecord)
{
    // 100000 nested arrays: the row expects this depth to be refused with false, with the record
    // left alone.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string cases[] = {"",        "   ", "not json", R"({"Result":)", R"({"Milisecond":30,})",
                                 "{'a':1}", deep};
    for (const std::string& text : cases) {
        ThrowInterval record = Untouched();
        // Only the first 40 characters go into the failure message, which keeps the
        // 200000-character case readable.
        EXPECT_FALSE(ReadThrowInterval(text, record)) << text.substr(0, 40);
        EXPECT_TRUE(record.result);
        EXPECT_EQ(record.resultCode, 7);
        EXPECT_EQ(record.interval, 99);
        EXPECT_EQ(record.description, "untouched");
    }
}

} // namespace
