// Removing an install by its manifest: exactly what the install wrote goes, the player's files
// stay and are named, and no symbolic link is followed out of the install folder.
#include "app/GameMenuEntry.h"
#include "app/GameUninstall.h"
#include "download/InstallManifest.h"
#include "download/InstallRemoval.h"
#include "platform/RegistryStore.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The uninstall key the install registers; its parent key must survive removal.
const char* const kUninstallKey = "Software\\Uninstall\\Quorlan";

class InstallRemovalTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // HOME and XDG_DATA_HOME point into the temporary folder, so the menu entry, the work
        // folder and the install folder all lie there. work ends in a separator so the manifest's
        // file name can be appended directly.
        env.Set("HOME", temp.File("home"));
        env.Set("XDG_DATA_HOME", temp.File("home/.local/share"));
        // Unset so the XDG default below the temporary HOME applies rather than the runner's own
        // setting.
        env.Unset("XDG_CONFIG_HOME");
        folder = temp.File("home/Games/Orvane/Quorlan");
        work = temp.File("home/.local/share/Orvane/brisko/0123/");
        // What the install wrote.
        WriteFile(In("GameData.pak"), "pack");
        WriteFile(In("setup.sh"), "#!/bin/sh\n");
        WriteFile(In("textures/set0/tile0.dat"), "tile");
        fs::create_directories(In("textures/empty"));
        fs::create_symlink("set0/tile0.dat", In("textures/current"));
        manifest.name = "Quorlan";
        manifest.installFolder = wxString::FromUTF8(folder);
        manifest.files = {{"GameData.pak", "u", 4, ""}, {"setup.sh", "u", 10, ""}};
        InstallManifest::Archive archive;
        archive.url = "u";
        archive.parts = {{"u", 1}};
        // The entries mix what removal must handle: a file, a link to it, an entry under outside,
        // and an entry already missing from disk. outside is a player's link leading out of the
        // folder.
        archive.entries = {{"textures/set0/tile0.dat", 4, 0, false},
                           {"textures/current", 14, 0, true},
                           {"outside/secret.txt", 6, 0, false},
                           {"maps/gone.txt", 1, 0, false}};
        manifest.archives = {archive};
        // A folder of the player's that links out of the install folder, where the manifest
        // expects one of the install's own folders.
        WriteFile(temp.File("elsewhere/secret.txt"), "secret");
        fs::create_symlink(temp.File("elsewhere"), In("outside"));
        // The player's own files.
        WriteFile(In("saves/slot1.sav"), "progress");
        // custom.dat sits in the install's set0 folder, so that folder must stay while the
        // install's tile in it goes.
        WriteFile(In("textures/set0/custom.dat"), "mod");
    }

    std::string In(const std::string& relative) const { return folder + "/" + relative; }

    // The desktop shortcut, the menu entry and the registration, as the install makes them.
    void WriteDesktopAndRegistration()
    {
        const std::string shortcut = temp.File("home/Desktop/Quorlan.desktop");
        WriteFile(shortcut, "[Desktop Entry]\n");
        // One shortcut on the desktop and one elsewhere are recorded, to show only the desktop one
        // is removed.
        manifest.shortcuts = {wxString::FromUTF8(shortcut),
                              wxString::FromUTF8(temp.File("keep/notes.desktop"))};
        WriteFile(temp.File("keep/notes.desktop"), "not a shortcut of the install");
        const GameMenuEntry menu("brisko-quorlan");
        WriteFile(menu.Path().utf8_string(), "[Desktop Entry]\n");
        manifest.menuEntry = menu.Path();
        const auto key = RegistryStore().CreateKey(RegistryStore::Root::LocalMachine, kUninstallKey);
        ASSERT_TRUE(key);
        key->SetString("InstallLocation", wxString::FromUTF8(folder));
        manifest.registryKeys = {{"LocalMachine", kUninstallKey}};
        fs::create_directories(work);
        ASSERT_TRUE(manifest.Save(wxString::FromUTF8(work) + InstallManifest::kFileName));
    }

    testsupport::ScopedEnv env;
    TempDir temp;
    std::string folder;
    std::string work;
    InstallManifest manifest;
};

TEST_F(InstallRemovalTest, RemovesWhatTheInstallWroteKeepsAndNamesThePlayersFilesAndFollowsNoLink)
{
    // The result names what stayed, relative to the folder: the outside link, reported rather than
    // followed, and the player's two files.
    const std::vector<wxString> left = InstallRemoval::RemoveFiles(manifest);

    EXPECT_EQ(left, (std::vector<wxString>{"outside", "saves/slot1.sav", "textures/set0/custom.dat"}));
    // textures/empty is in no manifest entry yet goes, as an empty folder left behind.
    for (const char* gone : {"GameData.pak", "setup.sh", "textures/set0/tile0.dat", "textures/empty"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(In(gone)))) << gone;
    // The link went as a link; the file behind the player's link stayed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(In("textures/current"))));
    EXPECT_EQ(ReadFile(temp.File("elsewhere/secret.txt")), "secret");
    EXPECT_TRUE(fs::is_symlink(In("outside")));
    EXPECT_EQ(ReadFile(In("saves/slot1.sav")), "progress");

    // Without the player's files the folder itself goes.
    fs::remove_all(In("saves"));
    fs::remove(In("textures/set0/custom.dat"));
    fs::remove(In("outside"));
    EXPECT_TRUE(InstallRemoval::RemoveFiles(manifest).empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(temp.File("home/Games/Orvane")));
}

TEST_F(InstallRemovalTest, OnlyTheRecordedFolderBelowTheHomeFolderMayBeRemovedFrom)
{
    const std::string home = temp.File("home");
    fs::create_symlink(folder, temp.File("home/Games/linked"));
    struct Case
    {
        std::string folder;
        std::string recorded;
        bool removable;
    };
    // Removable only when the folder matches the recorded one, a trailing separator allowed, and
    // is a real folder strictly below home. Home itself, a path reaching it through .., anything
    // above it, a relative path, a folder reached through a link and a missing one are refused.
    const Case cases[] = {
        {folder, folder, true},
        {folder + "/", folder, true},
        {folder, temp.File("home/Games/Orvane/Other"), false},
        {home, home, false},
        {home + "/", home, false},
        {temp.File("home/Games/.."), home, false},
        {temp.Path(), temp.Path(), false},
        {"/", "/", false},
        {"Games/Orvane/Quorlan", "Games/Orvane/Quorlan", false},
        {temp.File("home/Games/linked"), temp.File("home/Games/linked"), false},
        {temp.File("home/Games/missing"), temp.File("home/Games/missing"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstallRemoval::IsRemovable(wxString::FromUTF8(c.folder), wxString::FromUTF8(c.recorded),
                                              wxString::FromUTF8(home)),
                  c.removable)
            << c.folder << " recorded " << c.recorded;
}

TEST_F(InstallRemovalTest, UninstallAnsweredNoChangesNothingAndYesRemovesEverythingTheInstallMade)
{
    WriteDesktopAndRegistration();
    // A recursive listing of every path in the temporary folder, to show that a declined uninstall
    // changes nothing on disk.
    const auto snapshot = [this] {
        std::vector<std::string> all;
        for (auto it = fs::recursive_directory_iterator(temp.Path());
             it != fs::recursive_directory_iterator(); ++it)
            all.push_back(it->path().string());
        return all;
    };
    const std::vector<std::string> before = snapshot();
    wxString askedName;
    wxString askedFolder;
    GameUninstall declined(wxString::FromUTF8(work), "brisko-quorlan");
    // The callback gets the manifest's name and the install folder and answers the question; false
    // declines.
    EXPECT_EQ(declined.Run([&](const wxString& name, const wxString& where) {
        askedName = name;
        askedFolder = where;
        return false;
    }),
              GameUninstall::Outcome::Declined);
    EXPECT_EQ(askedName, "Quorlan");
    EXPECT_EQ(askedFolder, wxString::FromUTF8(folder));
    EXPECT_EQ(snapshot(), before);

    GameUninstall uninstall(wxString::FromUTF8(work), "brisko-quorlan");
    EXPECT_EQ(uninstall.Run([](const wxString&, const wxString&) { return true; }),
              GameUninstall::Outcome::Removed);
    // Left holds the same three leftovers RemoveFiles reports.
    EXPECT_EQ(uninstall.Left(),
              (std::vector<wxString>{"outside", "saves/slot1.sav", "textures/set0/custom.dat"}));
    EXPECT_FALSE(fs::exists(temp.File("home/Desktop/Quorlan.desktop")));
    EXPECT_TRUE(fs::exists(temp.File("keep/notes.desktop"))) << "a shortcut outside the desktop was removed";
    EXPECT_FALSE(fs::exists(GameMenuEntry("brisko-quorlan").Path().utf8_string()));
    // The uninstall key goes but its parent stays, and the work folder holding the manifest goes
    // as well.
    EXPECT_FALSE(RegistryStore().OpenKey(RegistryStore::Root::LocalMachine, kUninstallKey));
    EXPECT_TRUE(RegistryStore().OpenKey(RegistryStore::Root::LocalMachine, "Software\\Uninstall"));
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(InstallRemovalTest, AFolderOtherThanTheRegisteredOneOrNoManifestIsRefused)
{
    WriteDesktopAndRegistration();
    // Pointing the registered InstallLocation at HOME makes it differ from the manifest's folder,
    // so Run refuses before asking and removes nothing.
    RegistryStore()
        .OpenKey(RegistryStore::Root::LocalMachine, kUninstallKey)
        ->SetString("InstallLocation", wxString::FromUTF8(temp.File("home")));
    bool asked = false;
    const auto ask = [&asked](const wxString&, const wxString&) { return asked = true; };
    EXPECT_EQ(GameUninstall(wxString::FromUTF8(work), "brisko-quorlan").Run(ask),
              GameUninstall::Outcome::Refused);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(fs::exists(In("GameData.pak")));

    // A manifest with only its format member cannot be read, and Run treats it as no record, again
    // without asking.
    WriteFile(work + InstallManifest::kFileName, "{\"format\": 1}");
    EXPECT_EQ(GameUninstall(wxString::FromUTF8(work), "brisko-quorlan").Run(ask),
              GameUninstall::Outcome::NoRecord);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(fs::exists(In("GameData.pak")));
}

} // namespace
