// The zip64 fallback reader on small archives, so its decoding is covered without 4 GiB files.
#include "download/Zip64EntryReader.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The 32-bit value a ZIP size field holds when the real value is in the zip64 extra block.
const uint32_t kMax32 = 0xFFFFFFFFu;

// Encodes `value` as `bytes` little-endian bytes, lowest first; Le(0x0102, 2) gives "\x02\x01".
// Bits above 8 * bytes are dropped.
std::string Le(uint64_t value, size_t bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// Builds one extra-field block: a 2-byte id and a 2-byte length, both little-endian, then the
// data. Id 1 is the ZIP zip64 extended information block.
std::string Extra(uint16_t id, const std::string& data)
{
    return Le(id, 2) + Le(data.size(), 2) + data;
}

// Fills only the two sizes; every other field of the record stays zero.
unz_file_info64 Info(uint64_t uncompressed, uint64_t compressed)
{
    unz_file_info64 info{};
    info.uncompressed_size = uncompressed;
    info.compressed_size = compressed;
    return info;
}

TEST(Zip64EntryReader, ResolvesOnlyTheFieldsThatOverflowed)
{
    // Both values lie above the 32-bit range, so they can only come from the zip64 block.
    const uint64_t big = (uint64_t(5) << 30) + 7;
    const uint64_t offset = (uint64_t(6) << 30) + 3;
    struct Case
    {
        const char* name;
        unz_file_info64 info;
        std::string extra;
        std::optional<Zip64EntryReader::Fields> expected;
    };
    // As the cases expect, the block's 8-byte values are taken in order for each size that shows
    // kMax32, and any value left after those is the local header offset. A block too short for the
    // overflowed sizes, one declaring more bytes than the extra field holds, a size already above
    // 32 bits, or a block with nothing to resolve all give no result.
    const std::vector<Case> cases = {
        {"no extra field", Info(kMax32, 10), "", std::nullopt},
        {"uncompressed size", Info(kMax32, 10), Extra(1, Le(big, 8)),
         Zip64EntryReader::Fields{big, 10, std::nullopt}},
        {"both sizes", Info(kMax32, kMax32), Extra(1, Le(big, 8) + Le(big - 1, 8)),
         Zip64EntryReader::Fields{big, big - 1, std::nullopt}},
        {"sizes and offset after another extra block", Info(kMax32, 20),
         Extra(0x5455, "\x01\x02\x03\x04\x05") + Extra(1, Le(big, 8) + Le(offset, 8)),
         Zip64EntryReader::Fields{big, 20, offset}},
        {"offset only", Info(30, 20), Extra(1, Le(offset, 8)), Zip64EntryReader::Fields{30, 20, offset}},
        {"block shorter than the fields it must hold", Info(kMax32, kMax32), Extra(1, Le(big, 8)),
         std::nullopt},
        {"block running past the extra field", Info(kMax32, 10), Extra(1, Le(big, 8)).substr(0, 9),
         std::nullopt},
        {"sizes the library already resolved", Info(big, 10), Extra(1, Le(big, 8)), std::nullopt},
        {"nothing overflowed", Info(30, 20), Extra(1, ""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra data is passed as pointer and length; an empty string gives length 0.
        const auto fields = Zip64EntryReader::Resolve(c.info, c.extra.data(), c.extra.size());
        // ASSERT so that a missing result never reaches the dereferences below.
        ASSERT_EQ(fields.has_value(), c.expected.has_value());
        if (!fields)
            continue;
        EXPECT_EQ(fields->uncompressedSize, c.expected->uncompressedSize);
        EXPECT_EQ(fields->compressedSize, c.expected->compressedSize);
        EXPECT_EQ(fields->localHeaderOffset, c.expected->localHeaderOffset);
    }
}

class Zip64EntryReaderData : public ::testing::Test
{
  protected:
    // The member strings are initialised before SetUp runs, so both entries can be written from
    // them. The deflated entry is compressed and the stored one uses level 0.
    void SetUp() override
    {
        archive_ = dir_.File("small.zip");
        testsupport::ZipWriter zip(archive_);
        zip.Add("deflated.txt", deflated_);
        testsupport::ZipEntryOptions stored;
        stored.level = 0;
        zip.Add("stored.bin", stored_, stored);
        zip.Close();
    }

    // Reads the whole entry the way the worker does; false when a read failed.
    static bool ReadAll(Zip64EntryReader& reader, std::string* out)
    {
        char buffer[8192];
        for (;;) {
            // A negative count is an error, zero is the end of the entry, and a positive count is
            // appended before the next read.
            const int got = reader.Read(buffer, sizeof(buffer));
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            out->append(buffer, static_cast<size_t>(got));
        }
    }

    // Positions minizip on `name` and returns its record.
    unz_file_info64 Locate(unzFile zip, const char* name)
    {
        unz_file_info64 info{};
        // The 1 asks minizip for a case-sensitive name match; EXPECT rather than ASSERT lets the
        // test go on, and a failed lookup returns the zeroed record.
        EXPECT_EQ(unzLocateFile(zip, name, 1), UNZ_OK);
        EXPECT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
        return info;
    }

    testsupport::TempDir dir_;
    std::string archive_;
    const std::string deflated_ =
        std::string(30000, 'a') + testsupport::TestServer::GenerateContent(50000, 2);
    const std::string stored_ = testsupport::TestServer::GenerateContent(20000, 3);
};

TEST_F(Zip64EntryReaderData, ReadsDeflatedAndStoredDataWithVerifiedCrc)
{
    // unzFile is a void pointer, so unique_ptr<void> with unzClose as deleter closes the archive
    // when the test ends.
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive_.c_str()), unzClose);
    ASSERT_TRUE(zip);

    // The first entry is found through an explicit header offset, the second through minizip.
    const unz_file_info64 first = Locate(zip.get(), "deflated.txt");
    Zip64EntryReader deflated(wxString::FromUTF8(archive_), zip.get(), first,
                              {first.uncompressed_size, first.compressed_size, 0});
    ASSERT_TRUE(deflated.IsOpen());
    std::string out;
    ASSERT_TRUE(ReadAll(deflated, &out));
    EXPECT_EQ(out, deflated_);
    EXPECT_TRUE(deflated.Verified());

    const unz_file_info64 second = Locate(zip.get(), "stored.bin");
    Zip64EntryReader stored(wxString::FromUTF8(archive_), zip.get(), second,
                            {second.uncompressed_size, second.compressed_size, std::nullopt});
    ASSERT_TRUE(stored.IsOpen());
    out.clear();
    ASSERT_TRUE(ReadAll(stored, &out));
    EXPECT_EQ(out, stored_);
    EXPECT_TRUE(stored.Verified());
}

TEST_F(Zip64EntryReaderData, DamageIsReportedNeverReadPast)
{
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive_.c_str()), unzClose);
    ASSERT_TRUE(zip);
    const wxString archive = wxString::FromUTF8(archive_);
    const unz_file_info64 info = Locate(zip.get(), "deflated.txt");
    // The entry's true sizes with its header at offset 0, reused by the cases that damage only one
    // other thing.
    const Zip64EntryReader::Fields real{info.uncompressed_size, info.compressed_size, 0};

    {
        SCOPED_TRACE("wrong CRC");
        unz_file_info64 wrong = info;
        wrong.crc ^= 1;
        Zip64EntryReader reader(archive, zip.get(), wrong, real);
        std::string out;
        // A CRC mismatch does not fail the reads; it only shows in Verified.
        EXPECT_TRUE(ReadAll(reader, &out));
        EXPECT_FALSE(reader.Verified());
    }
    {
        SCOPED_TRACE("declared size smaller than the data");
        // The reader stops after the declared 1000 bytes even though more data follows, and the
        // CRC over that prefix does not match.
        Zip64EntryReader reader(archive, zip.get(), info, {1000, info.compressed_size, 0});
        std::string out;
        EXPECT_TRUE(ReadAll(reader, &out));
        EXPECT_EQ(out, deflated_.substr(0, 1000));
        EXPECT_FALSE(reader.Verified());
    }
    {
        SCOPED_TRACE("compressed data cut short");
        // Half the compressed bytes end the deflate stream early, so a read fails before all
        // output is produced.
        Zip64EntryReader reader(archive, zip.get(), info,
                                {info.uncompressed_size, info.compressed_size / 2, 0});
        std::string out;
        EXPECT_FALSE(ReadAll(reader, &out));
        EXPECT_LT(out.size(), deflated_.size());
        EXPECT_FALSE(reader.Verified());
    }
    {
        SCOPED_TRACE("offset that is not a local header");
        // Offset 5 falls inside the first local header, so the reader does not open and Read
        // returns a negative value.
        Zip64EntryReader reader(archive, zip.get(), info, {info.uncompressed_size, info.compressed_size, 5});
        EXPECT_FALSE(reader.IsOpen());
        char buffer[16];
        EXPECT_LT(reader.Read(buffer, sizeof(buffer)), 0);
    }
    {
        SCOPED_TRACE("encrypted entry");
        unz_file_info64 encrypted = info;
        // Bit 0 of the ZIP general-purpose flag marks an encrypted entry, which the reader refuses
        // to open.
        encrypted.flag |= 1;
        Zip64EntryReader reader(archive, zip.get(), encrypted, real);
        EXPECT_FALSE(reader.IsOpen());
    }
}

TEST_F(Zip64EntryReaderData, CorruptDeflateStreamIsADataError)
{
    std::string bytes = testsupport::ReadFile(archive_);
    const auto u16 = [&](size_t at) {
        return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    // A local header is 30 bytes followed by the name and extra field, whose lengths sit at
    // offsets 26 and 28; since the first entry starts at 0, this overwrites the first 4 bytes of
    // its compressed data with 0xFF.
    bytes.replace(30 + u16(26) + u16(28), 4, std::string(4, '\xff'));
    testsupport::WriteFile(archive_, bytes);
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(archive_.c_str()), unzClose);
    ASSERT_TRUE(zip);
    const unz_file_info64 info = Locate(zip.get(), "deflated.txt");

    Zip64EntryReader reader(wxString::FromUTF8(archive_), zip.get(), info,
                            {info.uncompressed_size, info.compressed_size, 0});
    ASSERT_TRUE(reader.IsOpen());
    char buffer[8192];
    // The first read already hits the broken stream and reports zlib's Z_DATA_ERROR.
    EXPECT_EQ(reader.Read(buffer, sizeof(buffer)), Z_DATA_ERROR);
}

} // namespace
