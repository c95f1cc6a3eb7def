// The install manifest's file: what is written is read back whole, and a file that is wrong in
// any member is refused, since a later removal or repair would act on it.
#include "download/InstallManifest.h"
#include "download/InstallRecorder.h"
#include "platform/FileIdentity.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// 64 hex characters, the length of a SHA-256 digest; the short uppercase value ABC is refused
// below.
const std::string kDigest(64, 'a');

InstallManifest Sample()
{
    // Holds the values a round trip could lose: a size past 32 bits, the largest CRC-32, a
    // non-ASCII folder name, a link entry, a file with no digest and an archive in two parts.
    InstallManifest manifest;
    manifest.name = "Quorlan";
    manifest.installFolder = wxString::FromUTF8("/home/player/Games/Orvane/Quorlan \xC3\xBC");
    manifest.files.push_back(
        {"GameData.pak", "http://game.test/GameData.pak", 5000000000ULL, wxString(kDigest)});
    manifest.files.push_back({"setup.sh", "http://game.test/setup.sh", 12, ""});
    InstallManifest::Archive archive;
    archive.url = "http://game.test/Content.zip.001";
    archive.size = 300;
    archive.parts = {{"http://game.test/Content.zip.001", 100}, {"http://game.test/Content.zip.002", 200}};
    archive.entries = {{"content/maps/map 1.txt", 77, 0xFFFFFFFFu, false}, {"bin/current", 8, 1, true}};
    manifest.archives.push_back(archive);
    manifest.shortcuts = {"/home/player/Desktop/Quorlan.desktop"};
    manifest.menuEntry = "/home/player/.local/share/applications/brisko-quorlan-game.desktop";
    manifest.registryKeys = {{"LocalMachine", "Software\\Uninstall\\Quorlan"},
                             {"CurrentUser", "Software\\Q"}};
    return manifest;
}

TEST(InstallManifest, WrittenAtomicallyAndReadBackWhole)
{
    TempDir dir;
    const wxString path = wxString::FromUTF8(dir.File("manifest.json"));
    testsupport::WriteFile(dir.File("manifest.json"), "an older manifest");
    // The older file's identity lets the test tell a replaced file from one rewritten in place.
    const std::optional<FileIdentity> older = FileIdentity::Of(dir.File("manifest.json").c_str());
    ASSERT_TRUE(older);
    const InstallManifest manifest = Sample();
    ASSERT_TRUE(manifest.Save(path));
    // Only the manifest itself is left: the temporary file took the older one's place, and was
    // not copied over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    EXPECT_NE(FileIdentity::Of(dir.File("manifest.json").c_str()), older);

    const InstallManifest read = InstallManifest::Load(path);
    // Equal JSON text covers every member; the checks after it pin the values most easily narrowed
    // or dropped.
    EXPECT_EQ(read.ToJson(), manifest.ToJson());
    EXPECT_EQ(read.installFolder, manifest.installFolder);
    ASSERT_EQ(read.archives.size(), 1u);
    EXPECT_EQ(read.archives[0].entries[0].crc32, 0xFFFFFFFFu);
    EXPECT_TRUE(read.archives[0].entries[1].link);
    EXPECT_EQ(read.files[0].size, 5000000000ULL);
    EXPECT_EQ(read.CountChecked(), 4u);

    // Save reports a folder it cannot write to by returning false, while Load throws on a missing
    // file.
    EXPECT_FALSE(manifest.Save(wxString::FromUTF8(dir.File("missing folder/manifest.json"))));
    EXPECT_THROW(InstallManifest::Load(wxString::FromUTF8(dir.File("none.json"))), std::runtime_error);
}

TEST(InstallManifest, AManifestWrongInAnyMemberIsRefused)
{
    const std::string good = Sample().ToJson();
    ASSERT_NO_THROW(InstallManifest::FromJson(good));
    // Edits the first occurrence of from in the good JSON. If ToJson's layout changes and the text
    // is gone, the EXPECT_NE fails the case visibly instead of leaving the document unchanged.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Each case breaks one rule: a document that is not a single JSON object, a wrong or missing
    // format, a relative install folder, or a path that leaves the folder or is not in plain form.
    // Others give a negative or quoted size, a malformed digest, a CRC over 32 bits, a non-boolean
    // link, an unknown registry root, an archive with no parts, a renamed member or a null name.
    const std::string cases[] = {
        "",
        "{",
        "[]",
        good + "{}",
        replaced("\"format\" : 1", "\"format\" : 2"),
        replaced("\"format\" : 1,", ""),
        replaced("\"/home/player/Games", "\"home/player/Games"),
        replaced("\"GameData.pak\"", "\"../GameData.pak\""),
        replaced("\"GameData.pak\"", "\"/etc/passwd\""),
        replaced("\"GameData.pak\"", "\"data//GameData.pak\""),
        replaced("\"GameData.pak\"", "\"data/./GameData.pak\""),
        replaced("\"content/maps/map 1.txt\"", "\"content/../../map\""),
        replaced("\"content/maps/map 1.txt\"", "\"content\\\\..\\\\map\""),
        replaced("5000000000", "-1"),
        replaced("5000000000", "\"5000000000\""),
        replaced(kDigest, "ABC"),
        replaced("4294967295", "4294967296"),
        replaced("\"link\" : true", "\"link\" : 1"),
        replaced("\"LocalMachine\"", "\"Machine\""),
        replaced("\"parts\" : \n   [\n    {\n     \"size\" : 100,\n     \"url\" : "
                 "\"http://game.test/Content.zip.001\"\n    },\n    {\n     \"size\" : 200,\n     \"url\" : "
                 "\"http://game.test/Content.zip.002\"\n    }\n   ]",
                 "\"parts\" : []"),
        replaced("\"menu_entry\"", "\"menu\""),
        replaced("\"name\" : \"Quorlan\"", "\"name\" : null"),
    };
    for (const std::string& text : cases)
        EXPECT_THROW(InstallManifest::FromJson(text), std::runtime_error) << text;
}

TEST(InstallManifest, OnlyPathsInsideTheInstallFolderAreRecorded)
{
    struct Case
    {
        const char* folder;
        const char* path;
        const char* relative;
    };
    // The path must lie strictly below the folder and in plain form. A sibling sharing the prefix,
    // the folder itself, a .. step, a doubled separator and an unrelated path all give an empty
    // result.
    const Case cases[] = {
        {"/games/q", "/games/q/a/b.txt", "a/b.txt"},
        {"/games/q/", "/games/q/a.txt", "a.txt"},
        {"/games/q", "/games/quorlan/a.txt", ""},
        {"/games/q", "/games/q", ""},
        {"/games/q", "/games/q/../x", ""},
        {"/games/q", "/games/q//x", ""},
        {"/games/q", "/other/a.txt", ""},
    };
    // The folder and the path as the system writes them; the relative path always with "/".
    using testsupport::Native;
    for (const Case& c : cases)
        EXPECT_EQ(InstallRecorder::RelativePath(Native(c.folder), Native(c.path)), c.relative)
            << Native(c.folder) << " " << Native(c.path);
}

} // namespace
