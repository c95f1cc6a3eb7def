/*
 * Exercises RegistryStore, which keeps registry-style keys as folders under one store directory,
 * with a separate folder tree per root (HKLM, HKCU, HKCR). CreateKey and OpenKey return a handle
 * that tests false when the key cannot be made or is not found. SetString, GetString and Values on
 * that handle write and read the key's string values. FormatValues and ParseValues convert between
 * a list of name/value pairs and its UTF-8 text form. The tests expect key paths and value names
 * to match without regard to case, values to persist from one store object to the next, and every
 * path part to stay inside the store folder.
 */
#include "platform/RegistryStore.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using Root = RegistryStore::Root;

// Collects every file and folder below the folder, recursively and as full paths, so two snapshots
// can be compared for new entries.
std::set<std::string> FilesUnder(const std::string& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.insert(entry.path().string());
    return files;
}

TEST(RegistryStore, ValuesWrittenThroughOneHandleAreReadBackThroughAnotherStore)
{
    testsupport::TempDir temp;
    {
        // The first store and its key handle live in this inner scope, so the reads below go
        // through a separate store object opened on the same folder.
        const RegistryStore store(temp.File("store"));
        auto key = store.CreateKey(Root::LocalMachine, "Software\\Orvane\\Uninstall\\Game");
        ASSERT_TRUE(key);
        EXPECT_TRUE(key->SetString("DisplayName", "Quorlan Online"));
        EXPECT_TRUE(key->SetString("InstallLocation", "/home/u/Games/Orvane/Quorlan"));
        // This name differs from "DisplayName" only in case, so it replaces that value. The
        // expected list below keeps the first spelling and its position but holds the new data
        // "Quorlan".
        EXPECT_TRUE(key->SetString("displayname", "Quorlan")); // same value, other case
        // An empty value name is the key's default value. The format test shows it written as @.
        EXPECT_TRUE(key->SetString("", "\"/opt/q/launcher\" \"%1\""));
    }
    const RegistryStore store(temp.File("store"));
    const auto key = store.OpenKey(Root::LocalMachine, "SOFTWARE\\orvane\\uninstall\\GAME");
    ASSERT_TRUE(key) << "key paths match without regard to case";
    // Values returns the pairs in the order they were first set, not sorted by name.
    const std::vector<std::pair<wxString, wxString>> expected{
        {"DisplayName", "Quorlan"},
        {"InstallLocation", "/home/u/Games/Orvane/Quorlan"},
        {"", "\"/opt/q/launcher\" \"%1\""}};
    EXPECT_EQ(key->Values(), expected);
    wxString value;
    EXPECT_TRUE(key->GetString("DISPLAYNAME", &value));
    EXPECT_EQ(value, "Quorlan");
    EXPECT_FALSE(key->GetString("Publisher", &value));

    EXPECT_FALSE(store.OpenKey(Root::CurrentUser, "Software\\Orvane\\Uninstall\\Game"))
        << "roots are separate";
    // Creating "Software\...\Game" also made each parent key, so opening a prefix of the path
    // succeeds.
    EXPECT_TRUE(store.OpenKey(Root::LocalMachine, "Software\\Orvane")) << "parents of a created key exist";
    EXPECT_FALSE(store.OpenKey(Root::LocalMachine, "Software\\Other"));
}

TEST(RegistryStore, EveryRootIsItsOwnFolderTree)
{
    testsupport::TempDir temp;
    const RegistryStore store(temp.File("store"));
    for (const Root root : {Root::LocalMachine, Root::CurrentUser, Root::ClassesRoot})
        ASSERT_TRUE(store.CreateKey(root, "k"));
    // The roots map to the folder names HKLM, HKCU and HKCR directly under the store.
    EXPECT_TRUE(fs::is_directory(temp.File("store/HKLM/k")));
    EXPECT_TRUE(fs::is_directory(temp.File("store/HKCU/k")));
    EXPECT_TRUE(fs::is_directory(temp.File("store/HKCR/k")));
}

TEST(RegistryStore, ValuesFileIsUtf8TextWithEscapes)
{
    const std::vector<std::pair<wxString, wxString>> values{{"Path", "C:\\Games\\\"Orvane\""},
                                                            {"", "line1\nline2\r"},
                                                            {"Name", wxString::FromUTF8("Ørvane 게임")}};
    const wxString text = RegistryStore::FormatValues(values);
    // Each value is one line of the form "name"="data". Backslashes and quotes are escaped with a
    // backslash, newline and carriage return become \n and \r, and the empty name is written as a
    // bare @.
    EXPECT_EQ(text.utf8_string(), "\"Path\"=\"C:\\\\Games\\\\\\\"Orvane\\\"\"\n"
                                  "@=\"line1\\nline2\\r\"\n"
                                  "\"Name\"=\"\xC3\x98rvane \xEA\xB2\x8C\xEC\x9E\x84\"\n");
    EXPECT_EQ(RegistryStore::ParseValues(text), values);
    // A damaged line is skipped, the others still count.
    EXPECT_EQ(RegistryStore::ParseValues("\"broken=\"x\"\n\"ok\"=\"1\"\n"),
              (std::vector<std::pair<wxString, wxString>>{{"ok", "1"}}));
}

TEST(RegistryStore, PathPartsThatLookLikeFoldersStayInsideTheStore)
{
    testsupport::TempDir temp;
    const std::string store = temp.File("data/store");
    fs::create_directories(store);
    // Snapshot taken before any key exists, so only entries the store adds are checked below.
    const std::set<std::string> before = FilesUnder(temp.Path());
    const RegistryStore registry{wxString(store)};
    // The paths cover parent references, a leading separator, an absolute POSIX path, a drive
    // letter, a current-folder part, a name shaped like a values file and percent-encoded dots.
    // Each must become a key inside the store.
    const char* paths[] = {"..\\..\\..\\escaped",
                           "\\..\\x",
                           "/etc/brisko-escape",
                           "C:\\Windows\\System32",
                           "a\\.\\b",
                           "..",
                           ".values",
                           "%2E%2E"};
    for (const char* path : paths) {
        auto key = registry.CreateKey(Root::LocalMachine, path);
        ASSERT_TRUE(key) << path;
        EXPECT_TRUE(key->SetString("marker", path)) << path;
    }
    for (const std::string& file : FilesUnder(temp.Path())) {
        if (before.count(file) == 0) {
            // rfind with position 0 only matches at the start, so this passes exactly when the new
            // entry lies below the store folder.
            EXPECT_EQ(file.rfind(store + "/", 0), 0u) << file << " is outside the store";
        }
    }
    EXPECT_FALSE(fs::exists("/etc/brisko-escape"));
    // Each path is its own key, found again by the same path.
    for (const char* path : paths) {
        const auto key = registry.OpenKey(Root::LocalMachine, path);
        ASSERT_TRUE(key) << path;
        wxString value;
        EXPECT_TRUE(key->GetString("marker", &value));
        EXPECT_EQ(value, path);
    }
}

TEST(RegistryStore, KeyThatCannotBeCreatedGivesNoHandle)
{
    testsupport::TempDir temp;
    // The store folder would have to sit below a regular file, so its folders cannot be created.
    testsupport::WriteFile(temp.File("file"), "not a folder");
    const RegistryStore store(temp.File("file/store"));
    EXPECT_FALSE(store.CreateKey(Root::LocalMachine, "Software\\Game"));
    // A store with an empty folder path also yields no handle.
    EXPECT_FALSE(RegistryStore(wxString()).CreateKey(Root::LocalMachine, "Software\\Game"));
}

} // namespace
