// The buffered file functions must read exactly what the file holds, wherever minizip seeks.
#include "download/BufferedArchiveFile.h"
#include "platform/NativePath.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Larger than both read-ahead windows together, and not a multiple of any block size.
const size_t kFileSize = 3 * 128 * 1024 + 12345;

// Seed 7 gives the same bytes on every run, so each read can be compared with a substring of
// content_.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// The opened stream with the table it came from, closed at the end of the scope.
class Stream
{
  public:
    // The name goes to the open callback as the archive reader hands it over: the system's own
    // characters (wide ones on Windows).
    Stream(const std::string& path, int mode = ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING)
        : functions_(BufferedArchiveFile::Functions()), name_(NativePath::Of(wxString::FromUTF8(path)))
    {
        // The name stays a member for the object's lifetime; a failed open leaves stream_ null,
        // and IsOpen reports that.
        stream_ = functions_.zopen64_file(functions_.opaque, name_.c_str(), mode);
    }
    ~Stream()
    {
        // The stream is closed only if the open succeeded, so a Stream that failed to open can
        // still be destroyed.
        if (stream_)
            functions_.zclose_file(functions_.opaque, stream_);
    }
    bool IsOpen() const { return stream_ != nullptr; }
    std::string Read(uLong size)
    {
        std::string out(size, '\0');
        // The string shrinks to the count zread_file returns, so a short read near the end gives a
        // shorter string.
        out.resize(functions_.zread_file(functions_.opaque, stream_, out.data(), size));
        return out;
    }
    long Seek(ZPOS64_T offset, int origin)
    {
        return functions_.zseek64_file(functions_.opaque, stream_, offset, origin);
    }
    ZPOS64_T Tell() { return functions_.ztell64_file(functions_.opaque, stream_); }
    int Error() { return functions_.zerror_file(functions_.opaque, stream_); }

  private:
    // A copy of the table; its opaque value is passed back to every callback.
    zlib_filefunc64_def functions_;
    const std::filesystem::path name_;
    voidpf stream_ = nullptr;
};

class BufferedArchiveFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Each test gets a freshly written file holding kFileSize pattern bytes.
        content_ = Pattern(kFileSize);
        path_ = dir_.File("data.bin");
        WriteFile(path_, content_);
    }
    TempDir dir_;
    std::string path_;
    std::string content_;
};

TEST_F(BufferedArchiveFileTest, ReadsAcrossWindowsAndAfterEverySeekKind)
{
    Stream stream(path_);
    ASSERT_TRUE(stream.IsOpen());
    // SEEK_CUR adds this offset, and the unsigned wrap-around moves the position back by 1000.
    const ZPOS64_T back = static_cast<ZPOS64_T>(-1000); // 1000 bytes back, as an unsigned offset
    struct Step
    {
        const char* what;
        ZPOS64_T offset;
        int origin;
        uLong size;
        uint64_t expectedStart;
    };
    // The steps continue from one another: the second ends at 128 * 1024 + 30, and the third
    // starts 5000 bytes later. The fourth starts 1000 bytes before the end of the third's
    // 16384-byte read. The fifth starts at 405561 - 500 = 405061.
    const Step steps[] = {
        {"start of the file", 0, ZLIB_FILEFUNC_SEEK_SET, 100, 0},
        {"over the end of the first window", 128 * 1024 - 10, ZLIB_FILEFUNC_SEEK_SET, 40, 128 * 1024 - 10},
        {"forward from the current position", 5000, ZLIB_FILEFUNC_SEEK_CUR, 16384, 128 * 1024 + 30 + 5000},
        {"backwards from the current position", back, ZLIB_FILEFUNC_SEEK_CUR, 300,
         128 * 1024 + 30 + 5000 + 16384 - 1000},
        {"from the end", static_cast<ZPOS64_T>(-500), ZLIB_FILEFUNC_SEEK_END, 500, kFileSize - 500},
        {"back to the start after both windows moved", 10, ZLIB_FILEFUNC_SEEK_SET, 200, 10},
        {"one read larger than both windows", 1, ZLIB_FILEFUNC_SEEK_SET, 300 * 1024, 1},
    };
    for (const Step& step : steps) {
        // A seek returns 0 on success; Tell is checked before and after each read, so a read must
        // advance the position by exactly its size.
        ASSERT_EQ(stream.Seek(step.offset, step.origin), 0) << step.what;
        EXPECT_EQ(stream.Tell(), step.expectedStart) << step.what;
        EXPECT_EQ(stream.Read(step.size), content_.substr(step.expectedStart, step.size)) << step.what;
        EXPECT_EQ(stream.Tell(), step.expectedStart + step.size) << step.what;
    }
    EXPECT_EQ(stream.Error(), 0);
}

TEST_F(BufferedArchiveFileTest, ReadsAtTheEndAreShortThenEmpty)
{
    Stream stream(path_);
    // A read of 100 bytes from 10 bytes before the end returns those 10 bytes. The next read
    // returns nothing, and seeking past the end still succeeds.
    ASSERT_EQ(stream.Seek(kFileSize - 10, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(stream.Read(100), content_.substr(kFileSize - 10));
    EXPECT_EQ(stream.Tell(), kFileSize);
    EXPECT_EQ(stream.Read(100), "");
    ASSERT_EQ(stream.Seek(kFileSize + 4096, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(stream.Read(10), "");
    EXPECT_EQ(stream.Error(), 0);
}

// Two regions read in turn, as extraction alternates between the directory and the data.
TEST_F(BufferedArchiveFileTest, AlternatingRegionsAndRandomAccessMatchTheFile)
{
    Stream stream(path_);
    std::mt19937_64 random(11);
    uint64_t front = 0;
    // The second region starts 64 KiB before the end, so the two regions are far apart in the
    // file.
    uint64_t back = kFileSize - 64 * 1024;
    for (int turn = 0; turn < 200; ++turn) {
        // Even turns read the front region and odd turns the back one, and each region continues
        // from where it last stopped.
        uint64_t& at = turn % 2 ? back : front;
        const uLong size = 1 + static_cast<uLong>(random() % 700);
        ASSERT_EQ(stream.Seek(at, ZLIB_FILEFUNC_SEEK_SET), 0);
        ASSERT_EQ(stream.Read(size), content_.substr(at, size)) << "turn " << turn;
        at += size;
    }
    for (int turn = 0; turn < 300; ++turn) {
        // Offsets run up to 99 bytes past the end, and sizes can be 0. A read from past the end
        // must come back empty.
        const uint64_t at = random() % (kFileSize + 100);
        const uLong size = static_cast<uLong>(random() % (200 * 1024));
        ASSERT_EQ(stream.Seek(at, ZLIB_FILEFUNC_SEEK_SET), 0);
        const std::string expected = at < kFileSize ? content_.substr(at, size) : std::string();
        ASSERT_EQ(stream.Read(size), expected) << "at " << at << ", " << size << " bytes";
    }
}

TEST_F(BufferedArchiveFileTest, OpensOnlyExistingFilesForReading)
{
    // A missing file, write mode and create mode are all refused, and the file on disk must be
    // unchanged afterwards.
    EXPECT_FALSE(Stream(dir_.File("missing.zip")).IsOpen());
    EXPECT_FALSE(Stream(path_, ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE).IsOpen());
    EXPECT_FALSE(Stream(path_, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_CREATE).IsOpen());
    EXPECT_EQ(testsupport::ReadFile(path_), content_);
}

// minizip over the table: many entries, small and large, stored and deflated, read in
// directory order and checked against their CRCs.
TEST(BufferedArchiveFileZip, MinizipReadsEveryEntry)
{
    TempDir dir;
    const std::string archive = dir.File("game.zip");
    std::map<std::string, std::string> entries;
    {
        testsupport::ZipWriter writer(archive);
        for (int i = 0; i < 40; ++i) {
            const std::string name = "dir" + std::to_string(i % 3) + "/file" + std::to_string(i);
            // Every fifth entry is just over 200 KiB (i = 0 gives 204800 bytes); the others have
            // 17 * i bytes, e.g. 17 bytes for i = 1.
            const size_t size =
                i % 5 == 0 ? 200 * 1024 + static_cast<size_t>(i) : 17 * static_cast<size_t>(i);
            // Odd entries hold random bytes and even ones a repeated letter, which gives both hard
            // and easy data to compress.
            entries[name] = i % 2 ? Pattern(size) : std::string(size, 'a' + static_cast<char>(i % 26));
            testsupport::ZipEntryOptions options;
            // Entries whose index is a multiple of 3 are stored with level 0; the rest are
            // deflated with level 6.
            options.level = i % 3 == 0 ? 0 : 6;
            writer.Add(name, entries[name], options);
        }
        // The writer is closed and destroyed before reading, so the archive is complete on disk
        // when minizip opens it.
        writer.Close();
    }
    zlib_filefunc64_def functions = BufferedArchiveFile::Functions();
    const std::filesystem::path name = NativePath::Of(wxString::FromUTF8(archive));
    // The deleter is unzClose, so the archive is closed even when an ASSERT leaves the test early.
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen2_64(name.c_str(), &functions), &unzClose);
    ASSERT_TRUE(zip);
    size_t seen = 0;
    // The loop stops at the first status other than UNZ_OK, which is how the end of the entry list
    // shows.
    for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        char name[256];
        unz_file_info64 info;
        ASSERT_EQ(unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof(name), nullptr, 0, nullptr, 0),
                  UNZ_OK);
        ASSERT_EQ(unzOpenCurrentFile(zip.get()), UNZ_OK) << name;
        std::string data;
        char block[8192];
        int got;
        while ((got = unzReadCurrentFile(zip.get(), block, sizeof(block))) > 0)
            data.append(block, static_cast<size_t>(got));
        // A final result of 0 means the entry's end was reached; a negative value would be a read
        // error.
        EXPECT_EQ(got, 0) << name;
        // Closing the entry is where minizip compares the CRC, hence the message.
        EXPECT_EQ(unzCloseCurrentFile(zip.get()), UNZ_OK) << name << ": CRC";
        EXPECT_EQ(data, entries[name]) << name;
        ++seen;
    }
    // Names are unique through the index, so each of the 40 entries must have been visited once.
    EXPECT_EQ(seen, entries.size());
}

} // namespace
