#include "app/Shortcuts.h"

#include "Pindle/log/logger"
#include "platform/DesktopShortcut.h"
#include "platform/UserFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

const int kLaunchWaitMs = 20000;

// Points HOME and the XDG folders of this process into a temp folder for one test.
class ScopedHome
{
public:
    explicit ScopedHome(const std::string& home)
    {
        Set("HOME", home);
        Unset("XDG_CONFIG_HOME");
        Unset("XDG_DATA_HOME");
    }
    ~ScopedHome()
    {
        for (const auto& entry : saved_) {
            if (entry.second)
                ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
            else
                ::unsetenv(entry.first.c_str());
        }
    }

private:
    void Save(const std::string& name)
    {
        const char* value = std::getenv(name.c_str());
        saved_.emplace(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    void Set(const std::string& name, const std::string& value)
    {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name)
    {
        Save(name);
        ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Collects log records while it is the active target.
class LogCapture : public wxLog
{
public:
    LogCapture() { previous_ = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
    std::string text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { text += msg.utf8_string() + "\n"; }

private:
    wxLog* previous_ = nullptr;
};

std::string Golden(const std::string& name)
{
    return testsupport::ReadFile(std::string(BRISKO_SOURCE_DIR) + "/tests/testdata/desktop_shortcut/" + name);
}

TEST(JoinPath, PutsExactlyOneSeparatorBetweenTheParts)
{
    struct Case {
        const char* base;
        const char* relative;
        const char* joined;
    };
    const Case cases[] = {
        {"/games/Quorlan", "bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"/games/Quorlan/", "bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"/games/Quorlan", "/bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"/games/Quorlan/", "/bin/q.exe", "/games/Quorlan/bin/q.exe"},
        {"", "q.exe", "q.exe"},
        {"", "/q.exe", "q.exe"},
        {"/games", "", "/games/"},
        {"/games//", "//q.exe", "/games///q.exe"},  // only one separator is dropped or added
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinPath(c.base, c.relative), c.joined) << c.base << " + " << c.relative;
}

TEST(DesktopShortcut, EntryMatchesTheGoldenFile)
{
    const DesktopShortcut shortcut("Game Start", "/home/u/Games/Orvane/My \"Game\"/run $HOME `x` 100%.sh",
                                   {"--flag", "two words", "back\\slash"});
    EXPECT_EQ(shortcut.Text().utf8_string(), Golden("tricky.desktop"));
    EXPECT_EQ(DesktopShortcut("  lead", "/x", {}).Text().utf8_string(), Golden("plain.desktop"));
}

TEST(DesktopShortcut, FolderOfAPath)
{
    EXPECT_EQ(DesktopShortcut::FolderOf("/a/b/c.exe"), "/a/b");
    EXPECT_EQ(DesktopShortcut::FolderOf("/a/b//c.exe"), "/a/b");
    EXPECT_EQ(DesktopShortcut::FolderOf("/c.exe"), "/");
    EXPECT_EQ(DesktopShortcut::FolderOf("c.exe"), "");
}

class MakeShortcutTest : public ::testing::Test
{
protected:
    testsupport::TempDir temp;
    ScopedHome home{temp.File("home")};
    std::string Desktop() const { return temp.File("home/Desktop"); }
};

TEST_F(MakeShortcutTest, CreatesTheDesktopFolderAndAnExecutableEntry)
{
    ASSERT_FALSE(fs::exists(Desktop()));
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "", "/games/Quorlan/launcher.exe"));
    const std::string file = Desktop() + "/Game Start.desktop";
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string text = testsupport::ReadFile(file);
    EXPECT_NE(text.find("\nName=Game Start\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/games/Quorlan/launcher.exe\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=/games/Quorlan\n"), std::string::npos) << text;
    const fs::perms perms = fs::status(file).permissions();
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
    EXPECT_EQ(std::distance(fs::directory_iterator(Desktop()), fs::directory_iterator()), 1);
}

TEST_F(MakeShortcutTest, EmptyTargetStartsThisProgramWithTheArguments)
{
    ASSERT_TRUE(MakeShortcut("Resume Quorlan.lnk", "--one two ", ""));
    const std::string text = testsupport::ReadFile(Desktop() + "/Resume Quorlan.desktop");
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=\"" + program + "\" \"--one\" \"two\"\n"), std::string::npos) << text;
}

TEST_F(MakeShortcutTest, ConfiguredDesktopFolderIsUsed)
{
    testsupport::WriteFile(temp.File("home/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "", "/games/a.exe"));
    EXPECT_TRUE(fs::exists(temp.File("home/Schreibtisch/Game Start.desktop")));
}

TEST_F(MakeShortcutTest, NameCannotLeadOutOfTheDesktop)
{
    ASSERT_TRUE(MakeShortcut("../../escape.lnk", "", "/games/a.exe"));
    EXPECT_FALSE(fs::exists(temp.File("escape.desktop")));
    EXPECT_TRUE(fs::exists(Desktop() + "/.._.._escape.desktop"));
}

TEST_F(MakeShortcutTest, FailureIsLoggedAndReported)
{
    testsupport::WriteFile(Desktop(), "a file where the desktop folder should be");
    LogCapture log;
    EXPECT_FALSE(MakeShortcut("Game Start.lnk", "", "/games/a.exe"));
    wxLog::FlushActive();
    EXPECT_NE(log.text.find("[E] Fail to make shortcut : "), std::string::npos) << log.text;
}

// The entry read and started by the desktop's own launcher: quoting, folder and arguments
// must survive a real desktop-entry parser.
TEST_F(MakeShortcutTest, LauncherStartsTheTargetInItsFolderWithItsArguments)
{
    if (!fs::exists("/usr/bin/gio"))
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    // No "%" here: GLib checks the program path before it reads "%%" as "%".
    const std::string folder = temp.File("home/Games/Orvane/My \"Game\" $HOME");
    const std::string target = folder + "/start `x`.sh";
    const std::string marker = temp.File("launched.txt");
    testsupport::WriteFile(target, "#!/bin/sh\n"
                                   "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" +
                                       marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n");
    fs::permissions(target, fs::perms::owner_all);
    ASSERT_TRUE(MakeShortcut("Game Start.lnk", "--resume \"two words\" back\\\\slash", target));

    testsupport::ChildProcess launcher;
    auto environment = testsupport::CurrentEnvironment();
    environment["HOME"] = temp.File("home");
    ASSERT_TRUE(launcher.Start({"/usr/bin/gio", "launch", Desktop() + "/Game Start.desktop"}, environment,
                               temp.File("gio.log")));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(marker); }, kLaunchWaitMs))
        << testsupport::ReadFile(temp.File("gio.log"));
    EXPECT_EQ(testsupport::ReadFile(marker), folder + "\n[--resume]\n[two words]\n[back\\slash]\n");
}

}  // namespace
