/*
 * Checks the shortcut helpers. JoinPath is tested on every platform. Outside Windows, the tests
 * also cover the desktop entry text against golden files, where MakeShortcut writes its entry and
 * how it names, replaces and reports it, the application entry under the user data folder, and a
 * real launch through gio. Before each of these tests, the fixture points HOME and the XDG
 * variables into a temporary folder, so every file a test writes lands there.
 */
#include "app/Shortcuts.h"

#include "app/ApplicationEntry.h"
#include "platform/DesktopShortcut.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(JoinPath, PutsExactlyOneSeparatorBetweenTheParts)
{
    struct Case
    {
        const char* base;
        const char* relative;
        const char* joined;
    };
    // At most one separator is dropped from the end of base and from the start of relative, and
    // one is put between them. An empty base adds none, and an empty relative still leaves the
    // trailing separator.
    const Case cases[] = {
        {"/games/Quorlan", "bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"/games/Quorlan/", "bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"/games/Quorlan", "/bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"/games/Quorlan/", "/bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"", "q.exe", "q.exe"},
        {"", "/q.exe", "q.exe"},
        {"/games", "", "/games/"},
        {"/games//", "//q.exe", "/games///q.exe"}, // only one separator is dropped or added
    };
    // With the system's own separator, which is what JoinPath joins with.
    using testsupport::Native;
    for (const Case& c : cases)
        EXPECT_EQ(JoinPath(Native(c.base), Native(c.relative)), Native(c.joined)) << c.base << " + " << c.relative;
}

#ifndef _WIN32
// Desktop entries under HOME are the Linux half's; the Windows half saves shell links (.lnk) to
// the shell's Desktop folder, read back in windows_platform_halves_test.
const int kLaunchWaitMs = 20000;

// Golden desktop entries are read from the source tree.
std::string Golden(const std::string& name)
{
    return testsupport::ReadFile(std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/desktop_shortcut/" + name);
}

TEST(DesktopShortcut, EntryMatchesTheGoldenFile)
{
    // The path holds quotes, a dollar sign, backquotes and a percent sign, and the arguments hold
    // a space and a backslash. Each needs its own quoting or escaping in an entry's Exec line,
    // which the golden file fixes.
    const DesktopShortcut shortcut("Game Start", "/home/u/Games/Orvane/My \"Game\"/run $HOME `x` 100%.sh",
                                   {"--flag", "two words", "back\\slash"});
    EXPECT_EQ(shortcut.Text().utf8_string(), Golden("tricky.desktop"));
    // A name with leading spaces and an empty argument list are checked against a second golden
    // file.
    EXPECT_EQ(DesktopShortcut("  lead", "/x", {}).Text().utf8_string(), Golden("plain.desktop"));
}

TEST(DesktopShortcut, FolderOfAPath)
{
    EXPECT_EQ(DesktopShortcut::FolderOf("/a/b/c.exe"), "/a/b");
    // A doubled separator before the file name is dropped whole. A file at the root keeps "/", and
    // a bare name gives an empty folder.
    EXPECT_EQ(DesktopShortcut::FolderOf("/a/b//c.exe"), "/a/b");
    EXPECT_EQ(DesktopShortcut::FolderOf("/c.exe"), "/");
    EXPECT_EQ(DesktopShortcut::FolderOf("c.exe"), "");
}

class MakeShortcutTest : public ::testing::Test
{
  protected:
    // With XDG_CONFIG_HOME and XDG_DATA_HOME unset, the config and data folders fall back to ones
    // under this temporary HOME, as the tests below rely on.
    void SetUp() override
    {
        env.Set("HOME", temp.File("home"));
        env.Unset("XDG_CONFIG_HOME");
        env.Unset("XDG_DATA_HOME");
        // No packaged entry of the machine's may hide the ones written here.
        env.Set("XDG_DATA_DIRS", temp.File("system"));
    }
    testsupport::TempDir temp;
    testsupport::ScopedEnv env;
    // The desktop folder used when no user-dirs file names another.
    std::string Desktop() const { return temp.File("home/Desktop"); }
};

TEST_F(MakeShortcutTest, CreatesTheDesktopFolderAndAnExecutableEntry)
{
    ASSERT_FALSE(fs::exists(Desktop()));
    // The .lnk name is saved as a .desktop file of the same base name, and the target's folder
    // becomes the Path line.
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "", "/games/Quorlan/launcher.exe"));
    const std::string file = Desktop() + "/Game Start.desktop";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string text = testsupport::ReadFile(file);
    EXPECT_NE(text.find("\nName=Game Start\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/games/Quorlan/launcher.exe\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=/games/Quorlan\n"), std::string::npos) << text;
    const fs::perms perms = fs::status(file).permissions();
    // The written entry must be executable by its owner.
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(ShortcutFilePath("Game Start.lnk"), file);
}

TEST_F(MakeShortcutTest, ReplacesAnEntryOfTheSameName)
{
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "", "/games/old/a.exe"));
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "", "/games/new/b.exe"));
    const std::string text = testsupport::ReadFile(Desktop() + "/Game Start.desktop");
    EXPECT_EQ(text.find("/games/old"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/games/new/b.exe\""), std::string::npos);
    // Exactly one file remains in the folder, so replacing an entry leaves no second one behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Desktop()), fs::directory_iterator()), 1);
}

TEST_F(MakeShortcutTest, EmptyTargetStartsThisProgramWithTheArguments)
{
    // An empty target makes the entry start this test program, read from /proc/self/exe. The
    // argument string is split on spaces into separately quoted words, and the trailing space is
    // dropped.
    ASSERT_TRUE(MakeShortcut("Resume Quorlan.lnk", "--one two ", ""));
    const std::string text = testsupport::ReadFile(Desktop() + "/Resume Quorlan.desktop");
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=\"" + program + "\" \"--one\" \"two\"\n"), std::string::npos) << text;
}

TEST_F(MakeShortcutTest, ConfiguredDesktopFolderIsUsed)
{
    // A user-dirs file naming another desktop folder relative to $HOME moves the entry there.
    testsupport::WriteFile(temp.File("home/.config/user-dirs.dirs"),
                           "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "", "/games/a.exe"));
    EXPECT_TRUE(fs::exists(temp.File("home/Schreibtisch/Game Start.desktop")));
}

TEST_F(MakeShortcutTest, NameCannotLeadOutOfTheDesktop)
{
    // Each "/" in the name becomes "_", so the entry stays inside the desktop folder.
    ASSERT_TRUE(MakeShortcut("../../escape.lnk", "", "/games/a.exe"));
    EXPECT_FALSE(fs::exists(temp.File("escape.desktop")));
    EXPECT_TRUE(fs::exists(Desktop() + "/.._.._escape.desktop"));
}

TEST_F(MakeShortcutTest, FailureIsLoggedAndReported)
{
    // A plain file where the desktop folder belongs makes the write fail. Exactly one error line
    // is then logged, ending in a number.
    testsupport::WriteFile(Desktop(), "a file where the desktop folder should be");
    testsupport::LogCapture log;
    EXPECT_FALSE(MakeShortcut("Game Start.lnk", "", "/games/a.exe"));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[E\] Fail to make shortcut : \d+)"))) << lines[0];
}

// The downloader's own application entry: where docks look for it, what ties it to the window.
TEST_F(MakeShortcutTest, ApplicationEntryIsWrittenToTheUserDataFolderAndRemoved)
{
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    struct Case
    {
        const char* dataHome; // nullptr: not set
        std::string path;
    };
    // Without XDG_DATA_HOME the entry goes under HOME's .local/share/applications; with it set,
    // under that folder's applications. The id names the file and is repeated as StartupWMClass.
    const Case cases[] = {
        {nullptr, temp.File("home/.local/share/applications/brisko-quorlan.desktop")},
        {"data", temp.File("data/applications/brisko-quorlan.desktop")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.dataHome)
            env.Set("XDG_DATA_HOME", temp.File(c.dataHome));
        const ApplicationEntry entry("brisko-quorlan");
        EXPECT_EQ(entry.Path(), c.path);
        ASSERT_TRUE(entry.Write("Quorlan Downloader", {"--resume"}));
        const std::string text = testsupport::ReadFile(c.path);
        EXPECT_NE(text.find("\nName=Quorlan Downloader\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nExec=\"" + program + "\" \"--resume\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nStartupWMClass=brisko-quorlan\n"), std::string::npos) << text;
        entry.Remove();
        EXPECT_FALSE(fs::exists(c.path));
        entry.Remove(); // harmless when already gone
    }
}

// The entry read and started by the desktop's own launcher: quoting, folder and arguments
// must survive a real desktop-entry parser.
TEST_F(MakeShortcutTest, LauncherStartsTheTargetInItsFolderWithItsArguments)
{
    // A missing gio fails the test rather than skipping it.
    if (!fs::exists("/usr/bin/gio"))
        FAIL() << "gio is not installed: run scripts/install-deps.sh (libglib2.0-bin)";
    // No "%" here: GLib checks the program path before it reads "%%" as "%".
    const std::string folder = temp.File("home/Games/Orvane/My \"Game\" $HOME");
    // The folder and script names carry quotes, a dollar sign and backquotes, so the launch shows
    // whether the Exec and Path values survive a real parser.
    const std::string target = folder + "/start `x`.sh";
    const std::string marker = temp.File("launched.txt");
    // The script records its working folder and each argument in brackets. It writes a temporary
    // file and renames it, so the marker only ever appears complete.
    testsupport::WriteFile(target, "#!/bin/sh\n"
                                   "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" +
                                       marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n");
    fs::permissions(target, fs::perms::owner_all);
    // Unescaped by C++, the text reads --resume "two words" back\\slash. The expected output shows
    // the quotes grouping two words into one argument and the doubled backslash arriving as one.
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "--resume \"two words\" back\\\\slash", target));

    testsupport::ChildProcess launcher;
    auto environment = testsupport::CurrentEnvironment();
    // gio gets the same temporary HOME as the test, so it finds the entry's desktop context there.
    environment["HOME"] = temp.File("home");
    ASSERT_TRUE(launcher.Start({"/usr/bin/gio", "launch", Desktop() + "/Game Start.desktop"}, environment,
                               temp.File("gio.log")));
    // The test waits for the marker rather than for gio's exit; on timeout, gio's log is printed.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(marker); }, kLaunchWaitMs))
        << testsupport::ReadFile(temp.File("gio.log"));
    EXPECT_EQ(testsupport::ReadFile(marker), folder + "\n[--resume]\n[two words]\n[back\\slash]\n");
}

#endif

} // namespace
