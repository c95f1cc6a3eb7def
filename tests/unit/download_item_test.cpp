#include "download/DownloadItem.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const char* const kDigestOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(DownloadItemSize, AnnouncedLengthWithConfigurationFallback)
{
    const struct
    {
        double announced;
        const char* configured;
        uint64_t size;
        bool known;
    } cases[] = {
        {4096, "", 4096, true},
        {4096, "10", 4096, true}, // the server's length wins
        {0, "2048", 0, true},     // a failed query: not fetched
        {-1, "2048", 2048, true}, // no length announced
        {-1, "", 0, false},
        {-1, "12ab", 0, false},
        {-1, "-5", 0, false},
        {-1, "0", 0, false},
        {-1, "99999999999999999999999", 0, false},
        {6e9, "", 6000000000ULL, true},
    };
    for (const auto& c : cases) {
        DownloadItem item;
        item.SetAnnouncedSize(c.announced, c.configured);
        EXPECT_EQ(item.size, c.size) << c.announced << " / " << c.configured;
        EXPECT_EQ(item.sizeKnown, c.known) << c.announced << " / " << c.configured;
    }
}

TEST(DownloadItemSize, BytesToFetchNeverWraps)
{
    DownloadItem item;
    item.size = 1000;
    item.done = 400;
    EXPECT_EQ(item.BytesToFetch(), 600u);
    item.done = 1500; // a bigger stale file will be fetched again
    EXPECT_EQ(item.BytesToFetch(), 1000u);
}

TEST(DownloadItemFile, OpenAppendsWriteCountsRestartEmpties)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("game.zip");
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.Write("abc", 3), 3u);
    item.Close();
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.Write("de", 2), 2u);
    item.Close();
    EXPECT_EQ(ReadFile(item.path.utf8_string()), "abcde");
    EXPECT_EQ(item.done, 5u);

    ASSERT_TRUE(item.Open());
    ASSERT_TRUE(item.Restart());
    EXPECT_EQ(item.done, 0u);
    EXPECT_EQ(item.Write("xy", 2), 2u);
    item.Close();
    EXPECT_EQ(ReadFile(item.path.utf8_string()), "xy");
    EXPECT_EQ(item.Write("z", 1), 0u); // closed: nothing written, nothing counted
    EXPECT_EQ(item.done, 2u);
}

TEST(DownloadItemFile, OpenFailureIsLogged)
{
    TempDir temp;
    testsupport::LogCapture log;
    DownloadItem item;
    item.path = temp.File("missing/game.zip");
    EXPECT_FALSE(item.Open());
    const std::string prefix = "[E] fail to open file : " + item.path.utf8_string() + ", error : ";
    bool found = false;
    for (const std::string& line : log.Lines())
        found = found || (line.rfind(prefix, 0) == 0 && line.find(", last error:") != std::string::npos);
    EXPECT_TRUE(found);
}

TEST(DownloadItemDigest, CoversBytesOnDiskAndBytesWritten)
{
    const struct
    {
        const char* onDisk;
        const char* written;
        const char* expected;
        bool matches;
    } cases[] = {
        {"", "abc", kDigestOfAbc, true},
        {"a", "bc", kDigestOfAbc, true},
        {"abc", "", kDigestOfAbc, true},
        {"x", "bc", kDigestOfAbc, false},
        {"", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
        {"", "abd", kDigestOfAbc, false},
        {"", "abc", "ba7816bf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.onDisk) + "|" + c.written + " vs " + c.expected);
        TempDir temp;
        DownloadItem item;
        item.path = temp.File("f.bin");
        item.sha256 = c.expected;
        WriteFile(item.path.utf8_string(), c.onDisk);
        item.done = std::string(c.onDisk).size();
        ASSERT_TRUE(item.Open());
        ASSERT_TRUE(item.StartDigest());
        item.Write(c.written, std::string(c.written).size());
        EXPECT_EQ(item.DigestMatches(), c.matches);
    }
}

TEST(DownloadItemDigest, RestartStartsTheDigestOver)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("f.bin");
    item.sha256 = kDigestOfAbc;
    ASSERT_TRUE(item.Open());
    ASSERT_TRUE(item.StartDigest());
    item.Write("zz", 2);
    ASSERT_TRUE(item.Restart());
    item.Write("abc", 3);
    EXPECT_TRUE(item.DigestMatches());
}

TEST(DownloadItemDigest, MissingBytesOnDiskCannotStartTheDigest)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("f.bin");
    item.sha256 = kDigestOfAbc;
    WriteFile(item.path.utf8_string(), "ab");
    item.done = 5;
    EXPECT_FALSE(item.StartDigest());
    EXPECT_FALSE(item.DigestMatches());
}

} // namespace
