#include "platform/PositionalFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

const uint64_t kMiB = 1024 * 1024;

#ifndef _WIN32
// The Windows half finds no holes (its DataPrefix is -1): there the record alone says what a file
// holds.
// A file written over several connections and left by a crash: its length says nothing of the
// holes inside it, which read as zeros.
TEST(PositionalFile, DataPrefixStopsBeforeTheFirstHole)
{
    const std::string block(kMiB, 'x');
    const struct
    {
        const char* name;
        std::vector<uint64_t> writtenAt; // one MiB at each
        uint64_t length;
        uint64_t most;  // the prefix never reaches into a hole
        uint64_t least; // and keeps the data before it, but for one block
    } cases[] = {
        {"dense", {0, kMiB, 2 * kMiB}, 3 * kMiB, 3 * kMiB, 3 * kMiB},
        {"a hole after the head", {0, 8 * kMiB}, 9 * kMiB, kMiB, kMiB / 2},
        {"a hole at the start", {4 * kMiB}, 5 * kMiB, 0, 0},
        {"a hole at the end", {0}, 6 * kMiB, kMiB, kMiB / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const wxString path = temp.File("sparse.bin");
        {
            PositionalFile file;
            ASSERT_TRUE(file.Open(path));
            for (uint64_t at : c.writtenAt)
                ASSERT_EQ(file.WriteAt(at, block.data(), block.size()), block.size());
            ASSERT_TRUE(file.Truncate(c.length));
        }
        const int64_t prefix = PositionalFile::DataPrefix(path);
        ASSERT_GE(prefix, 0);
        EXPECT_LE(static_cast<uint64_t>(prefix), c.most);
        EXPECT_GE(static_cast<uint64_t>(prefix), c.least);
        const std::string bytes = ReadFile(path.utf8_string());
        // Every byte the prefix keeps is data, none a zero read from a hole.
        EXPECT_EQ(bytes.substr(0, static_cast<size_t>(prefix)).find('\0'), std::string::npos);
    }
    EXPECT_EQ(PositionalFile::DataPrefix("/nonexistent/file"), -1);
}

#endif

TEST(PositionalFile, OpenNeverCutsAndWritesLandAtTheirOffsets)
{
    TempDir temp;
    const wxString path = temp.File("f.bin");
    {
        PositionalFile file;
        ASSERT_TRUE(file.Open(path));
        EXPECT_EQ(file.WriteAt(4, "efgh", 4), 4u);
    }
    PositionalFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Length(), 8);
    EXPECT_EQ(file.WriteAt(0, "abcd", 4), 4u);
    char back[8] = {};
    EXPECT_EQ(file.ReadAt(0, back, sizeof back), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), "abcdefgh");
    EXPECT_TRUE(file.DataSync());
    file.Close();
    EXPECT_EQ(file.WriteAt(0, "z", 1), 0u);
    EXPECT_EQ(file.LastError(), PositionalFile::Error::kOther);
}

} // namespace
