/*
 * Checks that Games::Create maps each numeric code to one of three concrete profiles, and checks
 * what each profile reports and writes on the Linux side: its document URLs, its application id,
 * its install root under HOME, its .desktop shortcuts and its registry-store entries. The fixture
 * points HOME and XDG_DATA_HOME into a temporary folder. It fills a GameConfig with window and
 * installer controls that MakeShortcuts and RegisterInstall look up by id. The tests then list the
 * Desktop folder and reopen keys through a fresh RegistryStore to see what each call left behind.
 */
#include "app/DeploymentSettings.h"
#include "app/Embrith.h"
#include "app/Games.h"
#include "app/Quorlan.h"
#include "app/Tessaly.h"
#include "config/GameConfig.h"
#include "platform/RegistryStore.h"
#include "platform/UserFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Values = std::vector<std::pair<wxString, wxString>>;

// Upper bound, in milliseconds, for the wait until the game started through gio has written its
// marker file.
const int kLaunchWaitMs = 20000;

// Each code from 1 to 3 gives a profile whose URLs are its deployment base followed by a fixed
// path; for example, code 2 gives EmbrithBaseUrl() followed by
// "/downloader/embrith/config/brsk_ex_embrith.xml".
TEST(Profiles, FactoryMakesTheProfileOfEachCodeWithItsDocumentUrls)
{
    struct Case
    {
        int code;
        std::string base;
        const char* config;
        const char* language;
    };
    const Case cases[] = {
        {1, DeploymentSettings::TessalyBaseUrl(), "/config/brsk_ex_tsl.xml",
         "/config/brsk_ex_multi_lang.xml"},
        {2, DeploymentSettings::EmbrithBaseUrl(), "/downloader/embrith/config/brsk_ex_embrith.xml",
         "/downloader/embrith/config/brsk_ex_multi_lang.xml"},
        {3, DeploymentSettings::QuorlanBaseUrl(), "/installer/Quorlan/config/brsk_ex_quorlan.xml",
         "/installer/Quorlan/config/brsk_ex_multi_lang.xml"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Games> profile = Games::Create(c.code);
        // ASSERT rather than EXPECT, so a null profile ends the test before the next two lines
        // dereference it.
        ASSERT_TRUE(profile) << c.code;
        EXPECT_EQ(profile->GetConfigUrl(), c.base + c.config);
        EXPECT_EQ(profile->GetLanguageUrl(), c.base + c.language);
    }
    // Checks the concrete class behind each code, not only the URLs; the temporary returned by
    // Create lives until the end of the full expression, so the cast never sees a destroyed
    // object.
    EXPECT_TRUE(dynamic_cast<Tessaly*>(Games::Create(1).get()));
    EXPECT_TRUE(dynamic_cast<Embrith*>(Games::Create(2).get()));
    EXPECT_TRUE(dynamic_cast<Quorlan*>(Games::Create(3).get()));
    // Zero, one past the last code and a negative code all give no profile.
    for (const int code : {0, 4, -1})
        EXPECT_FALSE(Games::Create(code)) << code;
}

TEST(Profiles, ApplicationIdIsTheLowerCaseProfileName)
{
    EXPECT_EQ(Games::ApplicationId(1), "brisko-tessaly");
    EXPECT_EQ(Games::ApplicationId(2), "brisko-embrith");
    EXPECT_EQ(Games::ApplicationId(3), "brisko-quorlan");
    // Code 0 has no profile, so its id is the empty string.
    EXPECT_EQ(Games::ApplicationId(0), "");
}

#ifndef _WIN32
// The install root under HOME, desktop entries and the registry store under XDG_DATA_HOME are the
// Linux half's; on Windows the root is Program Files (x86)\Orvane (windows_native_paths_test) and
// the shortcuts and registration are the shell's links and the registry (windows_wine_install_test).
TEST(Profiles, InstallRootIsInTheHomeFolderAtRunTime)
{
    testsupport::ScopedEnv env;
    // A fresh profile is made after each change of HOME, and its root must follow the value HOME
    // has at that moment.
    for (const char* home : {"/home/first", "/home/second"}) {
        env.Set("HOME", home);
        for (const int code : {1, 2, 3})
            EXPECT_EQ(Games::Create(code)->GetInstallRoot(), wxString(home) + "/Games/Orvane") << code;
    }
}

// Gives every test its own HOME, data folder and GameConfig, so the Desktop entries and registry
// keys a profile writes land in the temporary folder and can be listed afterwards.
class ProfileInstallTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        env.Set("HOME", temp.File("home"));
        env.Set("XDG_DATA_HOME", temp.File("data"));
        // Unset so that a value from the runner's environment cannot reach the profiles.
        env.Unset("XDG_CONFIG_HOME");
        // The order matters: tests address ctrls[0] as shortcut_name and ctrls[1] as download_file
        // by index.
        AddWindowCtrl("shortcut_name", "Game Start");
        AddWindowCtrl("download_file", "Launcher.exe");
        // RegRoute is the key path below LocalMachine that ExpectUninstallEntry reopens.
        AddInstallerCtrl("RegRoute", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Game");
        AddInstallerCtrl("installed_exe", "/bin/game.exe");
        // The expected uninstall entry holds this program's own path instead of this text, so the
        // configured value must not reach the store.
        AddInstallerCtrl("UninstallString", "/Orvane/uninst.exe\"");
        AddInstallerCtrl("DisplayName", "Orvane Game");
        AddInstallerCtrl("DisplayVersion", "1.2.3");
        AddInstallerCtrl("Publisher", "Orvane");
        AddInstallerCtrl("URLInfoAbout", "https://orvane.test/");
        AddInstallerCtrl("RuvuviriShortcutName", "Ruvuviri");
        AddInstallerCtrl("RuvuviriShortcutTargetName", "client/Ruvuviri.exe");
        AddInstallerCtrl("RuvuviriRegPath", "Software\\Ruvuviri");
        AddInstallerCtrl("RuvuviriClientExePath", "/client/Ruvuviri.exe");
    }

    void AddWindowCtrl(const wxString& id, const wxString& text)
    {
        WindowCtrl ctrl;
        ctrl.id = id;
        ctrl.text = text;
        config.window->ctrls.push_back(ctrl);
    }
    void AddInstallerCtrl(const wxString& id, const wxString& text)
    {
        config.installer->ctrls.push_back({id, text});
    }
    void SetInstallerText(const wxString& id, const wxString& text)
    {
        // Changes every control with this id; an id that is not present is not added, so the call
        // then does nothing.
        for (InstallerCtrl& ctrl : config.installer->ctrls)
            if (ctrl.id == id)
                ctrl.text = text;
    }

    std::string Desktop() const { return temp.File("home/Desktop"); }
    // Sorted so that comparisons do not depend on the directory's iteration order; a missing
    // Desktop folder gives an empty list.
    std::vector<std::string> DesktopEntries() const
    {
        std::vector<std::string> names;
        if (fs::exists(Desktop()))
            for (const auto& entry : fs::directory_iterator(Desktop()))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Entry(const std::string& name) const { return testsupport::ReadFile(Desktop() + "/" + name); }

    Values KeyValues(RegistryStore::Root root, const wxString& path) const
    {
        const auto key = RegistryStore().OpenKey(root, path);
        // A missing key gives an empty list, so a failed comparison prints a readable difference
        // instead of dereferencing null.
        return key ? key->Values() : Values();
    }
    bool KeyExists(RegistryStore::Root root, const wxString& path) const
    {
        return RegistryStore().OpenKey(root, path) != nullptr;
    }

    // The uninstall entry every profile writes; the date is the local date of the call.
    void ExpectUninstallEntry(const wxString& folder, const wxString& icon, const wxString& dayBefore,
                              const wxString& dayAfter)
    {
        Values values = KeyValues(RegistryStore::Root::LocalMachine,
                                  "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Game");
        // ASSERT so that values[3] exists; in the name order the expected list uses, index 3 is
        // InstallDate, which is read from the store and then compared against the two bounds.
        ASSERT_EQ(values.size(), 8u);
        const wxString date = values[3].second;
        // The caller reads the date before and after the call, so a call that spans midnight
        // passes with either day.
        EXPECT_TRUE(date == dayBefore || date == dayAfter) << date;
        const Values expected{
            {"DisplayIcon", icon},
            {"DisplayName", "Orvane Game"},
            {"DisplayVersion", "1.2.3"},
            {"InstallDate", date},
            {"InstallLocation", folder},
            {"Publisher", "Orvane"},
            // This program itself uninstalls the game.
            {"UninstallString", "\"" + UserFolders::ExecutablePath() + "\" --uninstall"},
            {"URLInfoAbout", "https://orvane.test/"},
        };
        EXPECT_EQ(values, expected);
    }

    // Local date formatted as a four-digit year, a month and a day joined by hyphens, the form
    // expected for InstallDate.
    static wxString Today() { return wxDateTime::Now().Format("%Y-%m-%d"); }

    // Members are destroyed in reverse order, so the environment is restored before the temporary
    // folder goes.
    testsupport::TempDir temp;
    testsupport::ScopedEnv env;
    GameConfig config;
};

TEST_F(ProfileInstallTest, EachProfileMakesItsShortcuts)
{
    struct Case
    {
        int code;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {1, {"Game Start.desktop"}},
        {2, {"Game Start.desktop"}},
        {3, {"Game Start.desktop", "Ruvuviri.desktop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Clearing the Desktop stops the previous profile's entries from counting for this one.
        fs::remove_all(Desktop());
        Games::Create(c.code)->MakeShortcuts(config, "/games/Orvane Game");
        EXPECT_EQ(DesktopEntries(), c.entries);
        // The Exec line joins the install folder with download_file, quoted because the folder
        // contains a space.
        EXPECT_NE(Entry("Game Start.desktop").find("\nExec=\"/games/Orvane Game/Launcher.exe\"\n"),
                  std::string::npos)
            << Entry("Game Start.desktop");
    }
    // After the loop the Desktop holds the entries of code 3, the only profile that makes the
    // Ruvuviri shortcut.
    EXPECT_NE(Entry("Ruvuviri.desktop").find("\nExec=\"/games/Orvane Game/client/Ruvuviri.exe\"\n"),
              std::string::npos)
        << Entry("Ruvuviri.desktop");
}

TEST_F(ProfileInstallTest, ShortcutNamesDecideWhichShortcutsExist)
{
    Quorlan quorlan("https://quorlan.test");
    // ctrls[0] is shortcut_name; emptying it drops the game shortcut while the Ruvuviri shortcut
    // is still made.
    config.window->ctrls[0].text = "";
    quorlan.MakeShortcuts(config, "/games/q");
    EXPECT_EQ(DesktopEntries(), std::vector<std::string>{"Ruvuviri.desktop"})
        << "empty shortcut_name makes none";

    fs::remove_all(Desktop());
    // shortcut_name is still empty from the first step, so the only entry is the Ruvuviri one,
    // named by the empty text.
    SetInstallerText("RuvuviriShortcutName", "");
    quorlan.MakeShortcuts(config, "/games/q");
    EXPECT_EQ(DesktopEntries(), std::vector<std::string>{".desktop"})
        << "an existing entry is used even when empty";

    fs::remove_all(Desktop());
    auto& ctrls = config.installer->ctrls;
    // Without the RuvuviriShortcutName control at all, no Ruvuviri shortcut is made, and with
    // shortcut_name still empty the Desktop stays empty.
    ctrls.erase(std::remove_if(ctrls.begin(), ctrls.end(),
                               [](const InstallerCtrl& c) { return c.id == "RuvuviriShortcutName"; }),
                ctrls.end());
    quorlan.MakeShortcuts(config, "/games/q");
    EXPECT_TRUE(DesktopEntries().empty());
}

TEST_F(ProfileInstallTest, ExistingShortcutIsOverwritten)
{
    Embrith embrith("http://192.0.2.10");
    embrith.MakeShortcuts(config, "/games/old");
    // The second call must replace the same-named file, not add a second entry or keep the old
    // target.
    embrith.MakeShortcuts(config, "/games/new");
    EXPECT_EQ(DesktopEntries(), std::vector<std::string>{"Game Start.desktop"});
    EXPECT_NE(Entry("Game Start.desktop").find("Exec=\"/games/new/Launcher.exe\""), std::string::npos);
}

TEST_F(ProfileInstallTest, EveryProfileWritesTheUninstallEntryAndItsOwnKey)
{
    const wxString folder = "/games/Orvane Game";
    const wxString commandKey = "tessalyurl\\shell\\open\\command";
    for (const int code : {1, 2, 3}) {
        SCOPED_TRACE(code);
        // Removing the store between profiles stops keys left by an earlier code from satisfying
        // the checks for this one.
        fs::remove_all(temp.File("data"));
        const wxString before = Today();
        Games::Create(code)->RegisterInstall(config, folder);
        ExpectUninstallEntry(folder, folder + "/bin/game.exe", before, Today());

        // Of the three profiles, only Quorlan writes the Ruvuviri key and only Tessaly writes the
        // URL command key.
        EXPECT_EQ(KeyExists(RegistryStore::Root::CurrentUser, "Software\\Ruvuviri"), code == 3);
        EXPECT_EQ(KeyExists(RegistryStore::Root::ClassesRoot, commandKey), code == 1);
    }
    fs::remove_all(temp.File("data"));
    Quorlan("https://quorlan.test").RegisterInstall(config, folder);
    EXPECT_EQ(KeyValues(RegistryStore::Root::CurrentUser, "Software\\Ruvuviri"),
              (Values{{"exe_path", folder + "/client/Ruvuviri.exe"}}));
    Tessaly("http://tessaly.test").RegisterInstall(config, folder);
    EXPECT_EQ(KeyValues(RegistryStore::Root::ClassesRoot, commandKey),
              (Values{{"", "\"" + folder + "/tslLauncher.exe\" \"%1\""}}));
}

TEST_F(ProfileInstallTest, FolderWithTrailingSeparator)
{
    // InstallLocation keeps the folder as given, with its trailing slash, while the joined paths
    // below must not contain a doubled slash.
    const wxString folder = "/games/Orvane Game/";
    Quorlan quorlan("https://quorlan.test");
    const wxString before = Today();
    quorlan.RegisterInstall(config, folder);
    ExpectUninstallEntry(folder, "/games/Orvane Game/bin/game.exe", before, Today());
    EXPECT_EQ(KeyValues(RegistryStore::Root::CurrentUser, "Software\\Ruvuviri"),
              (Values{{"exe_path", "/games/Orvane Game/client/Ruvuviri.exe"}}));
    quorlan.MakeShortcuts(config, folder);
    EXPECT_NE(Entry("Game Start.desktop").find("Exec=\"/games/Orvane Game/Launcher.exe\""),
              std::string::npos);
}

// Deployments written for Windows separate folders with "\"; on this system such a text must
// name the same file below the install folder as its "/" form.
TEST_F(ProfileInstallTest, WindowsStyleRelativePathsNameFilesBelowTheInstallFolder)
{
    struct Case
    {
        const char* id;
        bool window;
        const char* text;
    };
    // A leading backslash still means a path below the install folder: "\\Quorlan.exe" becomes
    // folder + "/Quorlan.exe".
    const Case cases[] = {
        {"download_file", true, "bin\\game.exe"},
        {"installed_exe", false, "\\Quorlan.exe"},
        {"RuvuviriShortcutTargetName", false, "client\\Ruvuviri.exe"},
        {"RuvuviriClientExePath", false, "\\client\\Ruvuviri.exe"},
    };
    for (const Case& c : cases) {
        // ctrls[1] is download_file; the other three texts are installer controls found by id.
        if (c.window)
            config.window->ctrls[1].text = c.text;
        else
            SetInstallerText(c.id, c.text);
    }
    const wxString folder = "/games/Orvane Game";
    Quorlan quorlan("https://quorlan.test");
    const wxString before = Today();
    quorlan.RegisterInstall(config, folder);
    quorlan.MakeShortcuts(config, folder);

    ExpectUninstallEntry(folder, folder + "/Quorlan.exe", before, Today());
    EXPECT_EQ(KeyValues(RegistryStore::Root::CurrentUser, "Software\\Ruvuviri"),
              (Values{{"exe_path", folder + "/client/Ruvuviri.exe"}}));
    const std::string game = Entry("Game Start.desktop");
    EXPECT_NE(game.find("\nExec=\"/games/Orvane Game/bin/game.exe\"\n"), std::string::npos) << game;
    // The Path line is the folder of the converted executable, so the game starts in bin rather
    // than in the install folder.
    EXPECT_NE(game.find("\nPath=/games/Orvane Game/bin\n"), std::string::npos) << game;
    const std::string client = Entry("Ruvuviri.desktop");
    EXPECT_NE(client.find("\nExec=\"/games/Orvane Game/client/Ruvuviri.exe\"\n"), std::string::npos)
        << client;
}

// The entry is read and started by the desktop's own launcher, as a player would start it.
TEST_F(ProfileInstallTest, WindowsStyleShortcutStartsTheGameThroughTheDesktopLauncher)
{
    // The test fails here instead of being skipped, so that a missing dependency shows in the
    // results.
    if (!fs::exists("/usr/bin/gio"))
        FAIL() << "gio is not installed: run scripts/install-deps.sh (libglib2.0-bin)";
    const std::string folder = temp.File("home/Games/Orvane/Orvane Game");
    const std::string marker = temp.File("started.txt");
    // The script writes its working folder to a temporary name and then renames it, so the wait
    // below never reads a half-written marker.
    testsupport::WriteFile(folder + "/bin/game.exe", "#!/bin/sh\npwd > '" + marker + ".tmp'\nmv '" + marker +
                                                         ".tmp' '" + marker + "'\n");
    // The desktop launcher must be able to execute the script.
    fs::permissions(folder + "/bin/game.exe", fs::perms::owner_all);
    config.window->ctrls[1].text = "bin\\game.exe";
    Embrith("http://192.0.2.10").MakeShortcuts(config, wxString::FromUTF8(folder));

    testsupport::ChildProcess launcher;
    auto environment = testsupport::CurrentEnvironment();
    environment["HOME"] = temp.File("home");
    ASSERT_TRUE(launcher.Start({"/usr/bin/gio", "launch", Desktop() + "/Game Start.desktop"}, environment,
                               temp.File("gio.log")));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(marker); }, kLaunchWaitMs))
        << testsupport::ReadFile(temp.File("gio.log"));
    // The marker holds the game's working folder, which shows that the entry's Path was applied.
    EXPECT_EQ(testsupport::ReadFile(marker), folder + "/bin\n");
}

// A plain file where the HKLM folder of the store would be makes the local-machine tree impossible
// to create; RegisterInstall must still write the current-user key.
TEST_F(ProfileInstallTest, UninstallKeyThatCannotBeWrittenIsSkippedQuietly)
{
    // The local-machine tree cannot be created, as without administrator rights.
    testsupport::WriteFile(temp.File("data/brisko-registry/HKLM"), "not a folder");
    Quorlan("https://quorlan.test").RegisterInstall(config, "/games/q");
    EXPECT_EQ(KeyValues(RegistryStore::Root::CurrentUser, "Software\\Ruvuviri"),
              (Values{{"exe_path", "/games/q/client/Ruvuviri.exe"}}));
}

#endif

} // namespace
