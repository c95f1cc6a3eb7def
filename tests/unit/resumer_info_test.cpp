/*
 * Tests ResumerInfo, the record of partly downloaded files. Save writes the record as XML and puts
 * it in place of any earlier file, and Load reads it back or throws runtime_error with a fixed
 * text. Check compares a saved record against the configured FileEntry list and returns either the
 * recorded progress, marked valid, or a fresh record built from the configuration with nothing
 * downloaded. FromConfig builds a record from configuration entries, and SetDownloadDir gives each
 * file a path from its folder and the name FileNameOfUrl takes from its URL. FindByUrl looks a
 * file up by URL without regard to case, either by scanning or through an index from IndexByUrl.
 */
#include "download/ResumerInfo.h"
#include "platform/FileIdentity.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Joins every captured log line, each ending in a newline, so a failing expectation can print the
// whole log.
std::string Joined(const LogCapture& log)
{
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "\n";
    return all;
}

// Golden files are read from the source tree, not the build folder.
std::string TestData(const std::string& name)
{
    return std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/resume/" + name;
}

// The id is derived from the hash, so Entry(url, "1") has id "id-1"; every entry is in group
// "base".
FileEntry Entry(const std::string& url, const std::string& hash, const std::string& destDir = "",
                const std::string& sha256 = "", const std::string& useTimestamp = "")
{
    FileEntry entry;
    entry.group = "base";
    entry.id = "id-" + hash;
    entry.url = url;
    entry.hash = hash;
    entry.destDir = destDir;
    entry.useTimestamp = useTimestamp;
    entry.sha256 = sha256;
    return entry;
}

// Builds a record text with the download folder first, then one line per file element. The root
// element name can be changed to test that Load accepts any root.
std::string ResumeXml(const std::string& dir, const std::vector<std::string>& fileElements,
                      const std::string& root = "resume")
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n";
    xml += " <download_dir>" + dir + "</download_dir>\n";
    for (const std::string& element : fileElements)
        xml += " " + element + "\n";
    return xml + "</" + root + ">\n";
}

std::string FileElement(const std::string& url, const std::string& hash, uint64_t size, uint64_t downloaded)
{
    return "<resume_file group=\"base\" url=\"" + url + "\" hash=\"" + hash + "\" id=\"x\" file_size=\"" +
           std::to_string(size) + "\" downloaded_size=\"" + std::to_string(downloaded) + "\"/>";
}

TEST(ResumerInfoFormat, SaveWritesTheRecordByteForByte)
{
    TempDir temp;
    ResumerInfo record;
    ResumeFile base;
    base.group = "base";
    base.url = "http://files.example/game/base.zip";
    base.hash = "5000000000";
    base.id = "base";
    // 5000000000 is above 4294967295, so this checks that sizes survive the save as 64-bit values.
    base.fileSize = 5000000000ULL;
    base.downloadedSize = 1048576;
    base.destdir = "/not/written";
    base.useTimestamp = "true";
    base.sha256 = std::string(64, 'a');
    ResumeFile patch;
    patch.group = "patch";
    // The & in this URL has to be escaped in the XML attribute to match the golden file, and it
    // has to load back unchanged, as LoadReadsTheGoldenRecord checks.
    patch.url = "http://files.example/game/patch.bin?v=2&lang=en";
    patch.hash = "1234";
    patch.id = "patch";
    patch.fileSize = 1234;
    record.files = {base, patch};
    record.downloadDir = "/srv/games/Orvane";

    const std::string path = temp.File("resumer.xml");
    // An earlier, longer file at the same path: an exact match with the golden file shows no tail
    // of the old bytes is left.
    WriteFile(path, "an older, longer record that must be replaced completely\n");
    ASSERT_TRUE(record.Save(path));
    EXPECT_EQ(ReadFile(path), ReadFile(TestData("resumer.xml")));

    // The temporary file was renamed into place, not left beside it.
    std::vector<std::string> names;
    // After the save, only the record itself may remain in the folder, with no temporary file
    // beside it.
    for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"resumer.xml"});
}

// What the server announced for the bytes on disk is kept only where it is known, after the
// attributes every record has; a record without it is written as before (the golden above).
TEST(ResumerInfoFormat, SaveWritesAnnouncedSizesAndValidatorsAfterTheOtherAttributes)
{
    TempDir temp;
    ResumerInfo record;
    ResumeFile base;
    base.group = "base";
    base.url = "http://files.example/game/base.zip";
    base.hash = "5000000000";
    base.id = "base";
    base.fileSize = 5000000000ULL;
    base.downloadedSize = 1048576;
    // base carries both an announced size and a validator, patch only a validator, and sized only
    // an announced size. This shows each attribute is written only where it is set.
    base.announcedSize = 5000000000ULL;
    base.validator = "\"5f0c-12a05f200\"";
    ResumeFile patch;
    patch.group = "patch";
    patch.url = "http://files.example/game/patch.bin";
    patch.hash = "1234";
    patch.id = "patch";
    patch.fileSize = 1234;
    patch.downloadedSize = 200;
    patch.validator = "Tue, 14 Nov 2023 22:13:20 GMT";
    ResumeFile sized;
    sized.group = "patch";
    sized.url = "http://files.example/game/sized.bin";
    sized.hash = "99";
    sized.id = "sized";
    sized.fileSize = 99;
    sized.announcedSize = 99;
    record.files = {base, patch, sized};
    record.downloadDir = "/srv/games/Orvane";

    const std::string path = temp.File("resumer.xml");
    ASSERT_TRUE(record.Save(path));
    EXPECT_EQ(ReadFile(path), ReadFile(TestData("resumer_validators.xml")));

    const ResumerInfo loaded = ResumerInfo::Load(path);
    ASSERT_EQ(loaded.files.size(), 3u);
    // Reading the saved file back must return every size and validator as set, file by file, in
    // the same order.
    for (size_t i = 0; i < loaded.files.size(); ++i) {
        SCOPED_TRACE(record.files[i].id.ToStdString());
        EXPECT_EQ(loaded.files[i].fileSize, record.files[i].fileSize);
        EXPECT_EQ(loaded.files[i].downloadedSize, record.files[i].downloadedSize);
        EXPECT_EQ(loaded.files[i].announcedSize, record.files[i].announcedSize);
        EXPECT_EQ(loaded.files[i].validator, record.files[i].validator);
    }
}

// A crash or a reader in the middle of a save finds the earlier record or the new one, whole: the
// new one takes the earlier one's place, it is never written over it.
TEST(ResumerInfoFormat, SaveReplacesTheEarlierRecordInOneStep)
{
    TempDir temp;
    const std::string path = temp.File("resumer.xml");
    ResumerInfo record;
    record.downloadDir = "/first";
    ASSERT_TRUE(record.Save(path));
    // The identity of the first saved file, taken so the second save can be compared with it.
    const std::optional<FileIdentity> first = FileIdentity::Of(path.c_str());
    ASSERT_TRUE(first);
    record.downloadDir = "/second";
    ASSERT_TRUE(record.Save(path));
    // A different identity at the same path means a new file took the old one's place, rather than
    // the old file being rewritten in place.
    EXPECT_NE(FileIdentity::Of(path.c_str()), first) << "the record was written over the earlier one";
    EXPECT_EQ(ResumerInfo::Load(path).downloadDir, "/second");
    // Exactly one directory entry, so no temporary file was left after the second save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path()), std::filesystem::directory_iterator()),
              1);
}

TEST(ResumerInfoFormat, SaveIntoAMissingFolderFails)
{
    TempDir temp;
    ResumerInfo record;
    record.downloadDir = "/x";
    // Saving into a folder that does not exist returns false and creates nothing: the temporary
    // folder must stay empty.
    EXPECT_FALSE(record.Save(temp.File("missing/resumer.xml")));
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
}

TEST(ResumerInfoFormat, LoadReadsTheGoldenRecord)
{
    const ResumerInfo record = ResumerInfo::Load(TestData("resumer.xml"));
    EXPECT_EQ(record.downloadDir, "/srv/games/Orvane");
    ASSERT_EQ(record.files.size(), 2u);
    EXPECT_EQ(record.files[0].fileSize, 5000000000ULL);
    EXPECT_EQ(record.files[0].downloadedSize, 1048576u);
    // A record without announced sizes and validators still loads, without them.
    EXPECT_EQ(record.files[0].announcedSize, 0u);
    EXPECT_EQ(record.files[0].validator, "");
    EXPECT_EQ(record.files[1].url, "http://files.example/game/patch.bin?v=2&lang=en");
    EXPECT_EQ(record.files[1].id, "patch");
    // Loading alone does not mark a record valid.
    EXPECT_FALSE(record.valid);
}

TEST(ResumerInfoFormat, LoadTakesAnyRootNameAndIgnoresLetterCaseOfChildren)
{
    TempDir temp;
    const std::string path = temp.File("other.xml");
    // The root has another name, the children use mixed case, an unknown element is present, and
    // file_size is "12x". The expectations show the unknown element is skipped, the unparsable
    // size reads as 0, and absent attributes read as empty.
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<saved_download>\n"
                    " <Download_Dir>/games</Download_Dir>\n"
                    " <unknown attr=\"1\"/>\n"
                    " <RESUME_FILE url=\"http://h/a.zip\" destdir=\"/patch/\" file_size=\"12x\" "
                    "downloaded_size=\"7\"/>\n"
                    "</saved_download>\n");
    const ResumerInfo record = ResumerInfo::Load(path);
    EXPECT_EQ(record.downloadDir, "/games");
    ASSERT_EQ(record.files.size(), 1u);
    EXPECT_EQ(record.files[0].url, "http://h/a.zip");
    EXPECT_EQ(record.files[0].destdir, "/patch/");
    EXPECT_EQ(record.files[0].group, "");
    EXPECT_EQ(record.files[0].fileSize, 0u); // not a number
    EXPECT_EQ(record.files[0].downloadedSize, 7u);
    EXPECT_EQ(record.files[0].useTimestamp, "");
}

TEST(ResumerInfoFormat, LoadFailuresCarryTheirTexts)
{
    TempDir temp;
    const std::string broken = temp.File("broken.xml");
    // A record cut off inside an element, which the XML parser cannot finish.
    WriteFile(broken, "<resume><download_dir>");
    const struct
    {
        std::string path;
        std::string text;
    } cases[] = {
        {temp.File("absent.xml"), "Erro on load resumer can't open resumer file"},
        {broken, "Erro on load resumer fail to load resumer xml"},
    };
    for (const auto& c : cases) {
        try {
            ResumerInfo::Load(c.path);
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no failure for " << c.path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST(ResumerInfoPaths, FileNameOfUrl)
{
    const struct
    {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/dir/game.zip", "game.zip"},
        {"http://h/dir/game.zip?v=3&x=/y", "game.zip"},
        {"http://h/dir/game.zip#part/2", "game.zip"},
        {"http://h/dir\\sub\\setup.exe", "setup.exe"},
        {"http://h/", ""},
        {"http://h", ""},
        {"http://h/dir/.", ""},
        {"http://h/dir/..", ""},
        {"http://h/dir/..?x=1", ""},
        {"http://h/dir/", ""},
    };
    LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(ResumerInfo::FileNameOfUrl(c.url), c.name) << c.url;
        if (std::string(c.name).empty()) {
            EXPECT_EQ(log.Count(std::string("[E] Invalid file name of url : ") + c.url), 1u) << Joined(log);
        }
    }
}

TEST(ResumerInfoPaths, SetDownloadDirJoinsFolderAndFileName)
{
    TempDir temp;
    using testsupport::Native;
    // Native turns "/" into the platform's separator, so the expected paths compare correctly on
    // either platform.
    const std::string patchDir = temp.File("patch") + Native("/");
    std::filesystem::create_directories(patchDir);
    WriteFile(patchDir + "uninst.exe", "old uninstaller");
    // The third URL ends in "..", so FileNameOfUrl gives it no name.
    ResumerInfo record = ResumerInfo::FromConfig({
        Entry("http://h/files/a.zip?token=1", "1"),
        Entry("http://h/files/fix.bin", "2", patchDir),
        Entry("http://h/files/..", "3"),
    });

    LogCapture log;
    // a.zip is joined to the download folder without its query, fix.bin goes into its own destDir,
    // and the nameless third file gets an empty path.
    record.SetDownloadDir(Native("/games/Orvane/"));
    EXPECT_EQ(record.downloadDir, Native("/games/Orvane/"));
    EXPECT_EQ(record.files[0].path, Native("/games/Orvane/a.zip"));
    EXPECT_EQ(record.files[1].path, patchDir + "fix.bin");
    EXPECT_EQ(record.files[2].path, "");
    // The expectation shows that setting the folder removes the uninst.exe already present in the
    // patch folder.
    EXPECT_FALSE(std::filesystem::exists(patchDir + "uninst.exe"));

    // A folder without a trailing separator is still joined with exactly one, giving
    // /games/Other/a.zip.
    record.SetDownloadDir(Native("/games/Other"));
    EXPECT_EQ(record.files[0].path, Native("/games/Other/a.zip"));
}

TEST(ResumerInfoPaths, FindByUrlIgnoresLetterCase)
{
    ResumerInfo record =
        ResumerInfo::FromConfig({Entry("http://h/A.zip", "1"), Entry("http://h/b.zip", "2")});
    // The lookup ignores letter case in the whole URL and returns a pointer into files, or null
    // when nothing matches.
    ASSERT_NE(record.FindByUrl("HTTP://H/B.ZIP"), nullptr);
    EXPECT_EQ(record.FindByUrl("HTTP://H/B.ZIP")->hash, "2");
    EXPECT_EQ(record.FindByUrl("http://h/c.zip"), nullptr);
}

TEST(ResumerInfoPaths, AnIndexFindsWhatTheSearchFinds)
{
    ResumerInfo record =
        ResumerInfo::FromConfig({Entry("http://h/A.zip", "1"), Entry("http://h/b.zip", "2"),
                                 Entry("http://H/a.ZIP", "3"), Entry("http://h/Mixed.Bin", "4")});
    // The index is built once from the current files, so the lookups below must agree with a plain
    // scan.
    const ResumerInfo::UrlIndex index = record.IndexByUrl();
    const struct
    {
        const char* url;
        const char* hash; // of the file found; null when none is
    } cases[] = {
        {"http://h/A.zip", "1"},
        {"HTTP://H/A.ZIP", "1"}, // the first of equal URLs
        {"http://h/b.zip", "2"},
        {"http://H/mIXED.bIN", "4"},
        {"http://h/c.zip", nullptr},
        {"http://h/A.zip?x", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const wxString url = wxString::FromUTF8(c.url);
        const ResumeFile* searched = record.FindByUrl(url);
        const ResumeFile* indexed = record.FindByUrl(url, index);
        // Both lookups must return the same element, not just equal contents.
        EXPECT_EQ(indexed, searched);
        if (c.hash) {
            ASSERT_NE(indexed, nullptr);
            EXPECT_EQ(indexed->hash, c.hash);
        } else {
            EXPECT_EQ(indexed, nullptr);
        }
    }
}

class ResumerInfoCheck : public ::testing::Test
{
  protected:
    // Each test gets an existing downloads folder, a record path that does not yet exist, and two
    // configured files, a.zip and b.zip.
    ResumerInfoCheck()
        : downloads_(temp_.File("downloads")),
          record_(temp_.File("resumer.xml")), config_{Entry("http://h/files/a.zip", "1000"),
                                                      Entry("http://h/files/b.zip", "2000")}
    {
        std::filesystem::create_directories(downloads_);
    }

    // A fresh record has the configured URLs in order and zero progress. Exactly one debug line
    // must give the reason for rejecting the saved record, and clearing the log lets the next case
    // count from zero.
    void ExpectFresh(const ResumerInfo& result, const std::string& reason)
    {
        EXPECT_FALSE(result.valid) << reason;
        ASSERT_EQ(result.files.size(), config_.size()) << reason;
        for (size_t i = 0; i < config_.size(); ++i) {
            EXPECT_EQ(result.files[i].url, config_[i].url) << reason;
            EXPECT_EQ(result.files[i].downloadedSize, 0u) << reason;
        }
        EXPECT_EQ(log_.Count("[D] Check resume : " + reason), 1u) << Joined(log_);
        log_.Clear();
    }

    TempDir temp_;
    std::string downloads_;
    std::string record_;
    std::vector<FileEntry> config_;
    LogCapture log_;
};

TEST_F(ResumerInfoCheck, EveryFailureFallsBackToAFreshRecord)
{
    // a.zip is recorded with 10 bytes downloaded, and b.zip with none.
    const std::string a = FileElement("http://h/files/a.zip", "1000", 1000, 10);
    const std::string b = FileElement("http://h/files/b.zip", "2000", 2000, 0);
    const struct
    {
        const char* name;
        std::function<void()> setUp;
        std::string reason;
    } cases[] = {
        {"no record", [] {}, "file not found"},
        {"not xml", [&] { WriteFile(record_, "resume me"); },
         "Erro on load resumer fail to load resumer xml"},
        {"one file more",
         [&] {
             WriteFile(record_, ResumeXml(downloads_, {a, b, FileElement("http://h/c", "1", 1, 0)}));
         },
         "inconsistent information"},
        {"one file less", [&] { WriteFile(record_, ResumeXml(downloads_, {a})); },
         "inconsistent information"},
        {"other url",
         [&] {
             WriteFile(record_,
                       ResumeXml(downloads_, {a, FileElement("http://h/files/c.zip", "2000", 2000, 0)}));
         },
         "inconsistent information"},
        {"other hash",
         [&] {
             WriteFile(record_,
                       ResumeXml(downloads_, {a, FileElement("http://h/files/b.zip", "2001", 2000, 0)}));
         },
         "inconsistent information"},
        {"missing folder",
         [&] {
             WriteFile(record_, ResumeXml(temp_.File("gone"), {a, b}));
         },
         "invalid resume file"},
        {"empty folder text",
         [&] {
             WriteFile(record_, ResumeXml("", {a, b}));
         },
         "invalid resume file"},
        {"folder is a file",
         [&] {
             WriteFile(record_, ResumeXml(record_, {a, b}));
         },
         "invalid resume file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed before each case, so a record or a.zip left by an earlier case
        // cannot change the result.
        std::filesystem::remove(record_);
        std::filesystem::remove(downloads_ + "/a.zip");
        c.setUp();
        ExpectFresh(ResumerInfo::Check(record_, config_), c.reason);
    }
}

TEST_F(ResumerInfoCheck, AFittingRecordIsValid)
{
    // A URL and a hash that differ from the configuration only in letter case (the local name
    // comes from the recorded URL, so its file-name part keeps its case); b.zip was deleted since.
    config_[1].hash = "2000b";
    // a.zip holds exactly its 10 recorded bytes, so that progress is kept.
    WriteFile(downloads_ + "/a.zip", std::string(10, 'x'));
    WriteFile(record_, ResumeXml(downloads_, {FileElement("HTTP://H/FILES/a.zip", "1000", 1000, 10),
                                              FileElement("http://h/files/b.zip", "2000B", 2000, 1500)}));
    const ResumerInfo result = ResumerInfo::Check(record_, config_);
    EXPECT_TRUE(result.valid) << Joined(log_);
    EXPECT_EQ(result.downloadDir, downloads_);
    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files[0].downloadedSize, 10u);
    EXPECT_EQ(result.files[0].fileSize, 1000u);
    // b.zip is absent, so its progress drops to 0 while its size stays 2000, and the record as a
    // whole stays valid.
    EXPECT_EQ(result.files[1].downloadedSize, 0u);
    EXPECT_EQ(result.files[1].fileSize, 2000u);
    // A valid record logs no "Check resume" reason.
    EXPECT_EQ(Joined(log_).find("Check resume"), std::string::npos) << Joined(log_);
}

// Each file is judged on its own against what its record claims: a crash leaves a file longer
// than its last saved record (kept; the worker cuts the rest), a lost file or lost segments make
// that file start over alone, and the other files keep their bytes.
TEST_F(ResumerInfoCheck, EachFileIsJudgedOnItsOwn)
{
    using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
    // Head of 10 bytes plus segments 50 to 100 and 400 to 420. The last segment ends at 420, so a
    // file of at least 420 bytes holds every recorded part.
    const std::string segmented =
        "<resume_file group=\"base\" url=\"http://h/files/a.zip\" hash=\"1000\" id=\"x\" file_size=\"1000\" "
        "downloaded_size=\"10\"><segment start=\"50\" end=\"100\"/><segment start=\"400\" end=\"420\"/>"
        "</resume_file>";
    const std::string head = FileElement("http://h/files/a.zip", "1000", 1000, 10);
    const std::string b = FileElement("http://h/files/b.zip", "2000", 2000, 300);
    const struct
    {
        const char* name;
        std::string element;
        size_t onDisk;
        uint64_t head;
        Ranges segments;
    } cases[] = {
        {"every segment on disk", segmented, 420, 10, {{50, 100}, {400, 420}}},
        {"longer than its last segment", segmented, 700, 10, {{50, 100}, {400, 420}}},
        {"last segment cut short", segmented, 419, 0, {}},
        {"longer than its head", head, 420, 10, {}},
        {"shorter than its head", head, 9, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(downloads_ + "/a.zip", std::string(c.onDisk, 'x'));
        WriteFile(downloads_ + "/b.zip", std::string(300, 'y'));
        WriteFile(record_, ResumeXml(downloads_, {c.element, b}));
        const ResumerInfo result = ResumerInfo::Check(record_, config_);
        ASSERT_TRUE(result.valid) << Joined(log_);
        log_.Clear();
        EXPECT_EQ(result.files[0].downloadedSize, c.head);
        EXPECT_EQ(result.files[0].segments, c.segments);
        EXPECT_EQ(result.files[1].downloadedSize, 300u);
        // And they are written back the same way.
        ASSERT_TRUE(result.Save(record_));
        EXPECT_EQ(ResumerInfo::Load(record_).files[0].segments, result.files[0].segments);
    }
}

TEST_F(ResumerInfoCheck, ALoadedRecordGetsTheConfigurationsOwnSettingsBack)
{
    const std::string patchDir = temp_.File("patch") + "/";
    std::filesystem::create_directories(patchDir);
    const std::string digest(64, 'c');
    // The first entry carries a digest and the timestamp setting, and the second has its own
    // folder. The saved elements carry neither, so Check must copy them from the configuration.
    config_ = {Entry("http://h/files/a.zip", "1000", "", digest, "true"),
               Entry("http://h/files/fix.bin", "5", patchDir)};
    // The patch file lives in its own folder; a same-named stale file in the download folder
    // must not be what the record is checked against.
    WriteFile(patchDir + "fix.bin", "12");
    WriteFile(downloads_ + "/fix.bin", "stale bytes");
    WriteFile(record_, ResumeXml(downloads_, {FileElement("http://h/files/a.zip", "1000", 1000, 0),
                                              FileElement("http://h/files/fix.bin", "5", 5, 2)}));
    ResumerInfo result = ResumerInfo::Check(record_, config_);
    ASSERT_TRUE(result.valid) << Joined(log_);
    EXPECT_EQ(result.files[0].sha256, digest);
    EXPECT_EQ(result.files[0].useTimestamp, "true");
    EXPECT_EQ(result.files[1].destdir, patchDir);
    EXPECT_EQ(result.files[1].downloadedSize, 2u);
    // Checking does not touch the disk; setting the folder does.
    result.SetDownloadDir(downloads_);
    EXPECT_EQ(result.files[1].path, patchDir + "fix.bin");
}

} // namespace
