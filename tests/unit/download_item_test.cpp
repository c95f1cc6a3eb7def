#include "download/DownloadItem.h"
#include "download/RecordKeeper.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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
        uint64_t announcedSize;
    } cases[] = {
        {4096, "", 4096, true, 4096},
        {4096, "10", 4096, true, 4096}, // the server's length wins
        {0, "2048", 0, true, 0},        // sizing confirmed an empty file
        {-1, "2048", 2048, true, 0},    // no length told: the configured count
        {-1, "", 0, false, 0},          // nor a count: fetched whole
        {-1, "12ab", 0, false, 0},
        {-1, "-5", 0, false, 0},
        {-1, "0", 0, false, 0},
        {-1, "99999999999999999999999", 0, false, 0},
        {6e9, "", 6000000000ULL, true, 6000000000ULL},
    };
    for (const auto& c : cases) {
        DownloadItem item;
        item.announcedSize = 777; // from an earlier sizing
        item.SetAnnouncedSize(c.announced, c.configured);
        EXPECT_EQ(item.size, c.size) << c.announced << " / " << c.configured;
        EXPECT_EQ(item.sizeKnown, c.known) << c.announced << " / " << c.configured;
        EXPECT_EQ(item.announcedSize, c.announcedSize) << c.announced << " / " << c.configured;
    }
}

TEST(DownloadItemRecord, ASizeTheRecordKeepsThatDiffersFromTheAnnouncedOneRestartsTheFile)
{
    const struct
    {
        const char* name;
        double announced;
        uint64_t recordedAnnounced;
        uint64_t recordedFileSize;
        uint64_t downloaded;
        const char* reason;
        uint64_t toFetch;
    } cases[] = {
        {"same size", 5000, 5000, 5000, 1200, "", 3800},
        {"another size", 6000, 5000, 5000, 1200, "Size changed on http server from 5000 to 6000", 6000},
        {"a record without the announced size: its file size", 6000, 0, 5000, 1200,
         "Size changed on http server from 5000 to 6000", 6000},
        {"nothing on disk yet", 6000, 5000, 5000, 0, "", 6000},
        {"the record knows no size", 6000, 0, 0, 1200, "", 4800},
        {"the server tells no size now", -1, 5000, 5000, 1200, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeFile file;
        file.announcedSize = c.recordedAnnounced;
        file.fileSize = c.recordedFileSize;
        file.downloadedSize = c.downloaded;
        file.validator = "\"v1\"";
        DownloadItem item;
        item.SetAnnouncedSize(c.announced, "");
        item.TakeRecord(file);
        EXPECT_EQ(item.Done(), c.downloaded);
        EXPECT_EQ(item.validator, "\"v1\"");
        EXPECT_EQ(item.restartReason.ToStdString(), c.reason);
        EXPECT_EQ(item.BytesToFetch(), c.toFetch);

        // Until the restart happened, the record keeps describing the bytes on disk.
        ResumeFile written = file;
        item.validator = "\"v2\"";
        item.UpdateRecord(written);
        EXPECT_EQ(written.downloadedSize, c.downloaded);
        const bool waiting = *c.reason != '\0';
        EXPECT_EQ(written.announcedSize, waiting ? c.recordedAnnounced : item.announcedSize);
        EXPECT_EQ(written.validator, waiting ? "\"v1\"" : "\"v2\"");
    }

    // A validator that could end the If-Range line is not taken from the record.
    for (const char* broken : {"\"v1\"\r\nX-Other: 1", "\"v1\"\n", "\"v\x7f\""}) {
        ResumeFile file;
        file.downloadedSize = 10;
        file.validator = broken;
        DownloadItem item;
        item.TakeRecord(file);
        EXPECT_EQ(item.validator, "") << broken;
    }
}

TEST(DownloadItemSize, BytesToFetchNeverWraps)
{
    DownloadItem item;
    item.size = 1000;
    item.TakeHead(400);
    EXPECT_EQ(item.BytesToFetch(), 600u);
    item.TakeHead(1500); // a bigger stale file will be fetched again
    EXPECT_EQ(item.BytesToFetch(), 1000u);
}

// A file is never opened in append mode nor cut when opened: every write lands at the offset its
// transfer names, whatever an earlier attempt wrote where.
TEST(DownloadItemFile, WritesLandAtTheirOffsetsAcrossReopeningsAndRestartEmpties)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("game.zip");
    item.size = 8;
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.WriteAt(6, "gh", 2), 2u); // a segment of an earlier attempt
    item.Close();
    ASSERT_TRUE(item.Open());
    EXPECT_EQ(item.WriteAt(item.Done(), "abcdef", 6), 6u); // one connection from the head
    item.Close();
    EXPECT_EQ(ReadFile(item.path.utf8_string()), "abcdefgh");
    EXPECT_EQ(item.Done(), 8u);

    ASSERT_TRUE(item.Open());
    ASSERT_TRUE(item.Restart());
    EXPECT_EQ(item.Done(), 0u);
    EXPECT_EQ(item.WriteAt(0, "xy", 2), 2u);
    item.Close();
    EXPECT_EQ(ReadFile(item.path.utf8_string()), "xy");
    EXPECT_EQ(item.WriteAt(2, "z", 1), 0u); // closed: nothing written, nothing counted
    EXPECT_EQ(item.Done(), 2u);
}

// The record claims only what was flushed to disk: after a power cut every claimed byte reads back.
TEST(DownloadItemRecord, ClaimsOnlyFlushedBytes)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("game.zip");
    item.SetAnnouncedSize(100, wxString());
    ASSERT_TRUE(item.Open());
    item.WriteAt(0, "abcd", 4);
    item.WriteAt(50, "xy", 2);
    ResumeFile written;
    item.UpdateRecord(written);
    EXPECT_EQ(written.downloadedSize, 0u);
    EXPECT_TRUE(written.segments.empty());

    const PartFile::Claim claim = item.part.Current();
    ASSERT_TRUE(item.part.Identity());
    ASSERT_TRUE(PositionalFile::SyncPath(item.path, *item.part.Identity()));
    item.WriteAt(4, "ef", 2); // after the flush: not claimed yet
    item.part.MarkFlushed(claim);
    item.UpdateRecord(written);
    EXPECT_EQ(written.downloadedSize, 4u);
    EXPECT_EQ(written.segments, (std::vector<std::pair<uint64_t, uint64_t>>{{50, 52}}));

    // A claim taken before the file was emptied speaks of bytes that are gone.
    const PartFile::Claim stale = item.part.Current();
    ASSERT_TRUE(item.Restart());
    item.part.MarkFlushed(stale);
    item.UpdateRecord(written);
    EXPECT_EQ(written.downloadedSize, 0u);
    EXPECT_TRUE(written.segments.empty());
    item.Close();
}

// The keeper marks a claim only once its flush succeeded, and saves the record after it. A flush
// by name that cannot reach the written file claims nothing: the worker's file moved away while
// it still writes it (every system frees the name at once then, where a removal may keep it until
// the last handle closes), and the name left empty or taken by a folder or another file.
TEST(DownloadItemRecord, KeeperClaimsWhatItFlushedAndSavesAfter)
{
    enum class Fate { kKept, kMovedAway, kTakenByFolder, kTakenByFile };
    const struct
    {
        const char* name;
        Fate fate;
    } cases[] = {
        {"kept.bin", Fate::kKept},
        {"gone.bin", Fate::kMovedAway},
        {"folder.bin", Fate::kTakenByFolder},
        {"other.bin", Fate::kTakenByFile},
    };
    TempDir temp;
    std::mutex itemsMutex;
    std::vector<std::unique_ptr<DownloadItem>> items;
    for (const auto& c : cases) {
        items.push_back(std::make_unique<DownloadItem>());
        DownloadItem& item = *items.back();
        item.path = temp.File(c.name);
        item.SetAnnouncedSize(100, wxString());
        ASSERT_TRUE(item.Open());
        item.WriteAt(0, "abcd", 4);
    }
    std::vector<uint64_t> savedHeads;
    {
        RecordKeeper keeper(itemsMutex, [&] {
            std::lock_guard<std::mutex> guard(itemsMutex);
            ResumeFile record;
            items.front()->UpdateRecord(record);
            savedHeads.push_back(record.downloadedSize);
        });
        for (size_t i = 0; i < items.size(); ++i) {
            DownloadItem& item = *items[i];
            const std::filesystem::path name = std::filesystem::u8path(item.path.utf8_string());
            if (cases[i].fate != Fate::kKept) {
                std::filesystem::rename(name, std::filesystem::u8path(item.path.utf8_string() + ".moved"));
                ASSERT_FALSE(std::filesystem::exists(name)) << cases[i].name;
            }
            if (cases[i].fate == Fate::kTakenByFolder) {
                ASSERT_TRUE(std::filesystem::create_directory(name));
            }
            if (cases[i].fate == Fate::kTakenByFile)
                WriteFile(item.path.utf8_string(), "wxyz");
            keeper.Post(&item.part, item.part.Current());
        }
        keeper.Drain();
    }
    ASSERT_FALSE(savedHeads.empty());
    EXPECT_EQ(savedHeads.back(), 4u);
    for (size_t i = 1; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ResumeFile record;
        items[i]->UpdateRecord(record);
        EXPECT_EQ(record.downloadedSize, 0u);
    }
    for (auto& item : items)
        item->Close();
}

// A file on disk that disagrees with its accounts is made to agree before anything is appended.
TEST(DownloadItemFile, ReconcileCutsUnclaimedBytesAndDropsRangesTheFileLacks)
{
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    const struct
    {
        const char* name;
        uint64_t length;
        uint64_t head;
        Ranges segments;
        uint64_t keptLength;
        uint64_t keptHead;
        Ranges keptSegments;
    } cases[] = {
        {"longer than its head: written after the last save", 90, 40, {}, 40, 40, {}},
        {"longer than its last segment", 95, 10, {{30, 40}, {60, 70}}, 70, 10, {{30, 40}, {60, 70}}},
        {"as long as claimed", 70, 10, {{30, 40}, {60, 70}}, 70, 10, {{30, 40}, {60, 70}}},
        {"shorter than its last segment", 50, 10, {{30, 40}, {60, 70}}, 40, 10, {{30, 40}}},
        {"shorter than its head", 5, 10, {{30, 40}}, 5, 5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        DownloadItem item;
        item.path = temp.File("f.bin");
        item.SetAnnouncedSize(100, wxString());
        WriteFile(item.path.utf8_string(), std::string(c.length, 'a'));
        ResumeFile file;
        file.downloadedSize = c.head;
        file.segments = c.segments;
        item.TakeRecord(file);
        ASSERT_TRUE(item.Open());
        ASSERT_TRUE(item.part.Reconcile());
        item.Close();
        EXPECT_EQ(ReadFile(item.path.utf8_string()).size(), c.keptLength);
        EXPECT_EQ(item.Done(), c.keptHead);
        EXPECT_EQ(item.Segments(), c.keptSegments);
    }
}

// Writes of several connections land at their offsets; the head takes every range it reaches.
TEST(DownloadItemFile, WritesAtOffsetsKeepTheHeadAndTheSegmentsApart)
{
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    const struct
    {
        uint64_t offset;
        const char* data;
        uint64_t done;
        Ranges segments;
    } steps[] = {
        {6, "gh", 0, {{6, 8}}},   {10, "kl", 0, {{6, 8}, {10, 12}}},
        {8, "ij", 0, {{6, 12}}},  // joins the two ranges it touches
        {0, "abc", 3, {{6, 12}}}, // the head grows
        {3, "def", 12, {}},       // and swallows the range it reaches
        {12, "m", 13, {}},
    };
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("game.zip");
    item.size = 13;
    ASSERT_TRUE(item.Open()); // creates the file, as the worker does
    for (const auto& step : steps) {
        SCOPED_TRACE(step.offset);
        const size_t length = std::string(step.data).size();
        EXPECT_EQ(item.WriteAt(step.offset, step.data, length), length);
        EXPECT_EQ(item.Done(), step.done);
        EXPECT_EQ(item.Segments(), step.segments);
    }
    item.Close();
    EXPECT_EQ(ReadFile(item.path.utf8_string()), "abcdefghijklm");
    EXPECT_EQ(item.Have(), 13u);
}

TEST(DownloadItemRecord, OnlySegmentsPastTheHeadInsideTheFileAreTaken)
{
    ResumeFile file;
    file.fileSize = 100;
    file.downloadedSize = 10;
    // Inside the head, overlapping the previous one, empty, past the end: all dropped.
    file.segments = {{5, 20}, {30, 40}, {35, 50}, {60, 60}, {70, 80}, {90, 120}};
    DownloadItem item;
    item.SetAnnouncedSize(100, wxString());
    item.TakeRecord(file);
    EXPECT_EQ(item.Segments(), (std::vector<std::pair<uint64_t, uint64_t>>{{30, 40}, {70, 80}}));
    EXPECT_EQ(item.Have(), 30u);
    EXPECT_EQ(item.BytesToFetch(), 70u);

    ResumeFile written;
    item.UpdateRecord(written);
    EXPECT_EQ(written.segments, item.Segments());
    // Without a size nothing beyond the head can be placed.
    DownloadItem unsized;
    unsized.SetAnnouncedSize(-1, wxString());
    unsized.TakeRecord(file);
    EXPECT_TRUE(unsized.Segments().empty());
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
        item.TakeHead(std::string(c.onDisk).size());
        ASSERT_TRUE(item.Open());
        ASSERT_TRUE(item.StartDigest());
        item.WriteAt(item.Done(), c.written, std::string(c.written).size());
        EXPECT_EQ(item.DigestMatches(), c.matches);
    }
}

// Bytes written beyond the head by other connections are read back into the digest once the
// head reaches them, in order: a resumed segmented file with a sha256 is not fetched again.
TEST(DownloadItemDigest, FollowsTheHeadThroughSegmentsWrittenEarlier)
{
    const std::string content = "abcdefghijklmnopqrstuvwxyz";
    const char* const kDigestOfLetters = "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73";
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("f.bin");
    item.sha256 = kDigestOfLetters;
    item.SetAnnouncedSize(static_cast<double>(content.size()), wxString());
    WriteFile(item.path.utf8_string(), content.substr(0, 3));
    ResumeFile file;
    file.downloadedSize = 3;
    item.TakeRecord(file);
    ASSERT_TRUE(item.Open());
    ASSERT_TRUE(item.StartDigest());
    item.WriteAt(20, content.data() + 20, 6);
    item.WriteAt(10, content.data() + 10, 5);
    item.WriteAt(3, content.data() + 3, 7);   // the head reaches the first segment
    item.WriteAt(15, content.data() + 15, 5); // and the second
    EXPECT_EQ(item.Done(), content.size());
    EXPECT_TRUE(item.DigestMatches());
    item.Close();
    EXPECT_EQ(ReadFile(item.path.utf8_string()), content);
}

TEST(DownloadItemDigest, RestartStartsTheDigestOver)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("f.bin");
    item.sha256 = kDigestOfAbc;
    ASSERT_TRUE(item.Open());
    ASSERT_TRUE(item.StartDigest());
    item.WriteAt(0, "zz", 2);
    ASSERT_TRUE(item.Restart());
    item.WriteAt(0, "abc", 3);
    EXPECT_TRUE(item.DigestMatches());
}

TEST(DownloadItemDigest, MissingBytesOnDiskCannotStartTheDigest)
{
    TempDir temp;
    DownloadItem item;
    item.path = temp.File("f.bin");
    item.sha256 = kDigestOfAbc;
    WriteFile(item.path.utf8_string(), "ab");
    item.TakeHead(5);
    EXPECT_FALSE(item.StartDigest());
    EXPECT_FALSE(item.DigestMatches());
}

} // namespace
