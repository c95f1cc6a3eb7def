// What an install wrote, as its manifest records it: a real extraction of real archives (a
// whole one, a split one, entries written twice, a link) and the files kept as downloaded.
#include "download/ExtractedEntries.h"
#include "download/InstallManifest.h"
#include "download/InstallRecorder.h"
#include "download/ResumerInfo.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::ZipEntryOptions;
using testsupport::ZipWriter;

namespace {

// Longest wait, in milliseconds, for an extraction to finish.
const int kWaitMs = 60000;
// Never contacted; it only forms the URLs the record and the manifest carry.
const char* const kBase = "http://game.test/files/";
// Octal Unix mode of a symbolic link with all permissions, so the zip entry extracts as a link.
const uint32_t kLinkMode = 0120777;

// zlib crc32 seeded with 0, the same checksum that zip entries record.
uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

class InstallRecordTest : public ::testing::Test
{
  protected:
    // The install folder lives inside the temporary directory and must exist before files are
    // written into it.
    void SetUp() override { fs::create_directories(Folder()); }

    std::string Folder() const { return dir_.File("Games/Quorlan"); }
    std::string InFolder(const std::string& name) const { return Folder() + "/" + name; }
    // As the configuration names the archives and the extraction what it wrote: with the
    // system's separator (a repair's list of entries keeps "/").
    wxString Written(const std::string& name) const { return wxString::FromUTF8(testsupport::Native(InFolder(name))); }

    // The record of a download of these file names, all in the install folder.
    ResumerInfo Record(const std::vector<std::string>& names,
                       const std::map<std::string, std::string>& digests)
    {
        // Gives a digest only to names listed in digests; the others keep an empty sha256.
        std::vector<FileEntry> entries;
        for (const std::string& name : names) {
            FileEntry entry;
            entry.url = wxString(kBase) + name;
            const auto digest = digests.find(name);
            if (digest != digests.end())
                entry.sha256 = digest->second;
            entries.push_back(entry);
        }
        ResumerInfo record = ResumerInfo::FromConfig(entries);
        record.SetDownloadDir(wxString::FromUTF8(Folder()));
        return record;
    }

    // Extracts the archives as the window does, with the recorder listening.
    void Extract(InstallRecorder& recorder, const std::vector<wxString>& archives,
                 const std::vector<wxString>& only = {})
    {
        testsupport::EventRecorder events;
        // The worker clears slot under lock when it finishes; that is how the wait below knows it
        // is done.
        Thread* slot = nullptr;
        wxCriticalSection lock;
        auto* worker = new UncompressThread(archives, &events, &slot, &lock, "unpacking");
        // Set before the thread starts, so every entry written is recorded.
        worker->ListEntriesInto(recorder.Entries());
        // An empty list, as in the first test, extracts every entry.
        worker->ExtractOnly(only);
        {
            // slot is published under the same lock that the worker and the wait use.
            wxCriticalSectionLocker hold(lock);
            slot = worker;
        }
        ASSERT_TRUE(Threader(&slot, &lock).Start());
        // Waits for the final event and for slot to clear, so the recorder is complete before it
        // is read.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                wxCriticalSectionLocker hold(lock);
                return (events.Has(ID_UNCOMPRESS_COMPLETE) || events.Has(ID_UNCOMPRESS_ENDED)) && !slot;
            },
            kWaitMs));
        // A failed extraction also ends the wait, but only the complete event passes.
        ASSERT_TRUE(events.Has(ID_UNCOMPRESS_COMPLETE));
    }

    TempDir dir_;
};

TEST_F(InstallRecordTest, ManifestHoldsKeptFilesAndEveryEntryUnderTheArchiveThatWroteItLast)
{
    // 70000 bytes kept as downloaded, not extracted.
    const std::string pak = testsupport::TestServer::GenerateContent(70000, 5);
    const std::string tile = testsupport::TestServer::GenerateContent(50000, 6);
    const std::string map = "map of the first level\n";
    WriteFile(InFolder("data.pak"), pak);
    {
        ZipWriter zip(InFolder("Textures.zip"));
        zip.Add("textures/", "");
        zip.Add("textures/tile.dat", tile);
        // This entry is extracted again from the split archive, which runs later, and must end up
        // recorded under that archive.
        zip.Add("maps/one.txt", "old map, replaced by the split archive");
#ifndef _WIN32
        // The Windows extraction refuses links, and the whole archive with them: none there.
        zip.Add("textures/current", "tile.dat", ZipEntryOptions::Unix(kLinkMode));
#endif
        zip.Close();
    }
    {
        ZipWriter zip(dir_.File("whole.zip"));
        zip.Add("maps/one.txt", map);
        zip.Close();
    }
    // The split archive: three parts, as the server has them.
    const std::string whole = ReadFile(dir_.File("whole.zip"));
    // One third, rounded up by adding 1, so three parts cover the whole file; a 300-byte zip gives
    // parts of 101, 101 and 98 bytes.
    const size_t third = whole.size() / 3 + 1;
    for (int i = 0; i < 3; ++i)
        WriteFile(InFolder("Content.zip.00" + std::to_string(i + 1)), whole.substr(i * third, third));
    const std::map<std::string, uint64_t> partSizes = {{"Content.zip.001", third},
                                                       {"Content.zip.002", third},
                                                       {"Content.zip.003", whole.size() - 2 * third}};
    const uint64_t texturesSize = fs::file_size(InFolder("Textures.zip"));

    const std::string digest = testsupport::Sha256Hex(pak);
    const ResumerInfo record =
        Record({"data.pak", "Textures.zip", "Content.zip.001", "Content.zip.002", "Content.zip.003"},
               {{"data.pak", digest}});
    // Only the first part of the split archive is named; the extraction and the recorder find the
    // others.
    const std::vector<wxString> archives = {Written("Textures.zip"), Written("Content.zip.001")};
    InstallRecorder recorder;
    recorder.NoteArchives(record, archives);
    Extract(recorder, archives);
    // The failure message reads as the problem it reports: the archive must be gone after
    // extraction.
    ASSERT_FALSE(fs::exists(InFolder("Textures.zip"))) << "the extraction keeps its archives";

    const InstallManifest manifest = recorder.Build(record, wxString::FromUTF8(Folder()));
    EXPECT_EQ(manifest.installFolder, wxString::FromUTF8(Folder()));
    // Only the kept file is listed here; the archives and their parts are recorded under archives.
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].path, "data.pak");
    EXPECT_EQ(manifest.files[0].url, wxString(kBase) + "data.pak");
    EXPECT_EQ(manifest.files[0].size, pak.size());
    EXPECT_EQ(manifest.files[0].sha256, digest);

    ASSERT_EQ(manifest.archives.size(), 2u);
    const InstallManifest::Archive& textures = manifest.archives[0];
    EXPECT_EQ(textures.url, wxString(kBase) + "Textures.zip");
    // The recorded size is the archive's size on disk, taken before the extraction removed it.
    EXPECT_EQ(textures.size, texturesSize);
    ASSERT_EQ(textures.parts.size(), 1u);
    std::map<wxString, InstallManifest::Entry> entries;
    for (const InstallManifest::Entry& entry : textures.entries)
        entries[entry.path] = entry;
    // The folder entry is no file; the replaced map is the split archive's.
    EXPECT_EQ(entries["textures/tile.dat"].size, tile.size());
    EXPECT_EQ(entries["textures/tile.dat"].crc32, Crc(tile));
    EXPECT_FALSE(entries["textures/tile.dat"].link);
#ifndef _WIN32
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["textures/current"].crc32, Crc("tile.dat"));
    EXPECT_TRUE(entries["textures/current"].link);
#else
    EXPECT_EQ(entries.size(), 1u);
#endif

    const InstallManifest::Archive& content = manifest.archives[1];
    EXPECT_EQ(content.url, wxString(kBase) + "Content.zip.001");
    // A split archive is recorded with the size of the whole file, the sum of its parts.
    EXPECT_EQ(content.size, whole.size());
    ASSERT_EQ(content.parts.size(), 3u);
    for (const InstallManifest::Part& part : content.parts)
        EXPECT_EQ(part.size, partSizes.at(ResumerInfo::FileNameOfUrl(part.url).utf8_string())) << part.url;
    ASSERT_EQ(content.entries.size(), 1u);
    EXPECT_EQ(content.entries[0].path, "maps/one.txt");
    EXPECT_EQ(content.entries[0].crc32, Crc(map));
    EXPECT_EQ(ReadFile(InFolder("maps/one.txt")), map);

    // What is written is what a later run reads.
    const wxString path = wxString::FromUTF8(dir_.File("work/manifest.json"));
    fs::create_directories(dir_.File("work"));
    ASSERT_TRUE(manifest.Save(path));
    // Saving and loading must keep every field, compared through the JSON.
    EXPECT_EQ(InstallManifest::Load(path).ToJson(), manifest.ToJson());
}

TEST_F(InstallRecordTest, ARepairExtractsOnlyTheNamedEntriesAndLeavesTheOthersAsTheyAre)
{
    {
        ZipWriter zip(InFolder("Textures.zip"));
        zip.Add("a.dat", "fresh a");
        zip.Add("sub/b.dat", "fresh b");
        zip.Add("c.dat", "fresh c");
        zip.Close();
    }
    // The player's copy: a is missing, b damaged, c changed by the player but not asked for.
    WriteFile(InFolder("sub/b.dat"), "damaged");
    WriteFile(InFolder("c.dat"), "player's c");
    const ResumerInfo record = Record({"Textures.zip"}, {});
    const std::vector<wxString> archives = {Written("Textures.zip")};
    InstallRecorder recorder;
    recorder.NoteArchives(record, archives);

    // Only a.dat and sub/b.dat are asked for; c.dat must survive with the player's text.
    Extract(recorder, archives,
            {wxString::FromUTF8(InFolder("a.dat")), wxString::FromUTF8(InFolder("sub/b.dat"))});

    EXPECT_EQ(ReadFile(InFolder("a.dat")), "fresh a");
    EXPECT_EQ(ReadFile(InFolder("sub/b.dat")), "fresh b");
    EXPECT_EQ(ReadFile(InFolder("c.dat")), "player's c");
    // Only the extracted entries are recorded, in archive order, with the system's separator.
    const std::vector<ExtractedEntries::Entry> written = recorder.Entries()->Entries();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].path, Written("a.dat"));
    EXPECT_EQ(written[1].path, Written("sub/b.dat"));
}

} // namespace
