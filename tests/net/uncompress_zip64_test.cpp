// An entry over 4 GiB (zip64). Kept in its own program because it writes 4 GiB to disk; a quick
// run can leave it out with: ctest -E uncompress_zip64
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int kWaitMs = 600000;
const uint64_t kFourGiB = uint64_t(1) << 32;
const uint64_t kEntrySize = kFourGiB + (uint64_t(1) << 20);
const size_t kMarkerSize = 16;
const uint64_t kPastBoundary = kFourGiB + 4096;

// Markers across and beyond the 32-bit boundary and at both ends; zeros elsewhere keep the
// archive small.
const std::vector<uint64_t> kMarkerOffsets = {0, kFourGiB - kMarkerSize / 2, kPastBoundary,
                                              kEntrySize - kMarkerSize};

std::string Marker(uint64_t offset)
{
    char text[kMarkerSize + 1];
    std::snprintf(text, sizeof(text), "@%015llx", static_cast<unsigned long long>(offset));
    return std::string(text, kMarkerSize);
}

void Fill(uint64_t offset, char* data, size_t length)
{
    std::memset(data, 0, length);
    for (uint64_t at : kMarkerOffsets) {
        const std::string marker = Marker(at);
        for (size_t i = 0; i < kMarkerSize; ++i)
            if (at + i >= offset && at + i < offset + length)
                data[at + i - offset] = marker[i];
    }
}

std::string ReadAt(const std::string& path, uint64_t offset, size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Extracts one archive with a real worker and event loop; returns the final record.
Status Extract(const std::string& archive, testsupport::LogCapture& log)
{
    testsupport::EventRecorder events;
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new UncompressThread({wxString::FromUTF8(archive)}, &events, &slot, &lock, "unpacking");
    EXPECT_TRUE(Threader(&slot, &lock).Start());
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] {
            wxCriticalSectionLocker locker(lock);
            return events.Has(ID_UNCOMPRESS_COMPLETE) && !slot;
        },
        kWaitMs));
    // Every byte's CRC is checked when an entry is closed; a mismatch would be logged.
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind("[E] ", 0), 0u) << line;
    return events.Events().empty() ? Status() : events.Events().back().status;
}

void ExpectMarkedFile(const std::string& path)
{
    EXPECT_EQ(std::filesystem::file_size(path), kEntrySize);
    for (uint64_t at : kMarkerOffsets)
        EXPECT_EQ(ReadAt(path, at, kMarkerSize), Marker(at)) << "at " << at;
    EXPECT_EQ(ReadAt(path, kFourGiB + kMarkerSize, kMarkerSize), std::string(kMarkerSize, '\0'));
}

TEST(UncompressZip64, DeflatedEntryOver4GiBExtractsWhole)
{
    testsupport::TempDir dir;
    const std::string archive = dir.File("huge.zip");
    {
        testsupport::ZipWriter zip(archive);
        testsupport::ZipEntryOptions fast;
        fast.level = 1;
        zip.AddStream("data/huge.bin", kEntrySize, Fill, fast);
        zip.Add("after.txt", "after the big entry");
        zip.Close();
    }
    ASSERT_LT(std::filesystem::file_size(archive), kFourGiB);
    testsupport::LogCapture log;

    const Status final = Extract(archive, log);

    ExpectMarkedFile(dir.File("data/huge.bin"));
    EXPECT_EQ(testsupport::ReadFile(dir.File("after.txt")), "after the big entry");
    EXPECT_EQ(final.GetCode(), STATUS_UNCOMPRESS_COMPLETE);
    EXPECT_EQ(final.GetTotalSize(), kEntrySize + 19);
    EXPECT_EQ(final.GetTotalDone(), kEntrySize + 19);
    EXPECT_FALSE(std::filesystem::exists(archive));
}

// A stored entry over 4 GiB makes the archive itself that large, so the entries after it start
// beyond the reach of 32-bit offsets.
TEST(UncompressZip64, EntriesBeyond4GiBOfALargeArchiveExtract)
{
    testsupport::TempDir dir;
    const std::string archive = dir.File("large.zip");
    {
        testsupport::ZipWriter zip(archive);
        testsupport::ZipEntryOptions stored;
        stored.level = 0;
        zip.AddStream("stored.bin", kEntrySize, Fill, stored);
        zip.Add("beyond/small.txt", "small entry past 4 GiB");
        zip.Close();
    }
    ASSERT_GT(std::filesystem::file_size(archive), kEntrySize);
    testsupport::LogCapture log;

    const Status final = Extract(archive, log);

    ExpectMarkedFile(dir.File("stored.bin"));
    EXPECT_EQ(testsupport::ReadFile(dir.File("beyond/small.txt")), "small entry past 4 GiB");
    EXPECT_EQ(final.GetCode(), STATUS_UNCOMPRESS_COMPLETE);
    EXPECT_EQ(final.GetTotalSize(), kEntrySize + 22);
    EXPECT_EQ(final.GetTotalDone(), kEntrySize + 22);
}

} // namespace
