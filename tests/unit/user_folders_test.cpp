/*
 * Tests how UserFolders derives the home, XDG data and config, desktop and executable locations on
 * a POSIX-style system. Each test sets or unsets environment variables through ScopedEnv, and the
 * desktop tests also write a user-dirs.dirs file under a fresh TempDir, before calling the static
 * UserFolders functions. Expected paths carry no trailing slash, and invalid or missing inputs
 * fall back to defaults under HOME.
 */
#include "platform/UserFolders.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

TEST(UserFoldersTest, HomeComesFromTheEnvironmentElseTheUserDatabase)
{
    ScopedEnv env;
    env.Set("HOME", "/home/player/");
    // The trailing slash of HOME is dropped, so "/home/player/" yields "/home/player".
    EXPECT_EQ(UserFolders::HomeFolder(), "/home/player");

    // An unset HOME and an empty HOME are both rejected, so the result is only checked to be an
    // absolute folder that exists, not a fixed string.
    for (const bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "HOME unset" : "HOME empty");
        if (unset)
            env.Unset("HOME");
        else
            env.Set("HOME", "");
        const std::string home = UserFolders::HomeFolder().ToStdString();
        ASSERT_FALSE(home.empty());
        EXPECT_EQ(home.front(), '/');
        EXPECT_TRUE(std::filesystem::is_directory(home)) << home;
    }
}

// Both variables get the same value in each case; only an absolute value is taken, with trailing
// slashes removed, and unset, empty or relative values fall back to HOME/.local/share and
// HOME/.config.
TEST(UserFoldersTest, XdgFoldersHonourOnlyAbsoluteVariables)
{
    struct Case
    {
        const char* value; // nullptr: unset
        std::string data;
        std::string config;
    };
    const Case cases[] = {
        {"/xdg/place", "/xdg/place", "/xdg/place"},
        {"/xdg/place//", "/xdg/place", "/xdg/place"},
        {nullptr, "/home/player/.local/share", "/home/player/.config"},
        {"", "/home/player/.local/share", "/home/player/.config"},
        {"xdg/relative", "/home/player/.local/share", "/home/player/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // A fresh ScopedEnv per case keeps one case's variables apart from the next.
        ScopedEnv env;
        env.Set("HOME", "/home/player");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
            if (c.value)
                env.Set(name, c.value);
            else
                env.Unset(name);
        }
        EXPECT_EQ(UserFolders::DataHome(), c.data);
        EXPECT_EQ(UserFolders::ConfigHome(), c.config);
    }
}

TEST(UserFoldersTest, DesktopComesFromUserDirsElseHomeDesktop)
{
    struct Case
    {
        const char* name;
        const char* userDirs; // nullptr: no file
        std::string expected; // relative to HOME when it does not start with "/"
    };
    const Case cases[] = {
        {"no user-dirs file", nullptr, "Desktop"},
        {"relative to HOME", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch"},
        {"absolute", "XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"HOME itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},
        {"among comments and other keys",
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "Bureau"},
        {"escaped characters", "XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", "My \"Desk\""},
        {"unquoted value is ignored", "XDG_DESKTOP_DIR=$HOME/Plain\n", "Desktop"},
        {"unterminated quote is ignored", "XDG_DESKTOP_DIR=\"$HOME/Open\n", "Desktop"},
        {"other variable than HOME is ignored", "XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", "Desktop"},
        {"a similar key is not taken", "XDG_DESKTOP_DIRS=\"$HOME/Wrong\"\n", "Desktop"},
    };
    // Each case gets its own TempDir, so a user-dirs.dirs file written by one case is not seen by
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string home = dir.File("home");
        ScopedEnv env;
        env.Set("HOME", home);
        // XDG_CONFIG_HOME is unset so the file is looked up under HOME/.config.
        env.Unset("XDG_CONFIG_HOME");
        if (c.userDirs)
            testsupport::WriteFile(home + "/.config/user-dirs.dirs", c.userDirs);
        // An empty expected value means HOME itself, one starting with '/' is taken as is, and
        // anything else is appended to HOME; for example "Bureau" becomes home + "/Bureau".
        const std::string expected = c.expected.empty()     ? home
                                     : c.expected[0] == '/' ? c.expected
                                                            : home + "/" + c.expected;
        EXPECT_EQ(UserFolders::DesktopFolder().ToStdString(), expected);
    }
}

// When both files exist, the one under XDG_CONFIG_HOME wins; "$HOME" in it still expands to HOME,
// not to the config folder.
TEST(UserFoldersTest, DesktopUserDirsAreReadFromTheXdgConfigFolder)
{
    TempDir dir;
    ScopedEnv env;
    env.Set("HOME", dir.File("home"));
    env.Set("XDG_CONFIG_HOME", dir.File("config"));
    testsupport::WriteFile(dir.File("home/.config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Wrong\"\n");
    testsupport::WriteFile(dir.File("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Right\"\n");
    EXPECT_EQ(UserFolders::DesktopFolder().ToStdString(), dir.File("home/Right"));
}

TEST(UserFoldersTest, ExecutableIsThisTestProgram)
{
    const std::string path = UserFolders::ExecutablePath().ToStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    // The file name is compared without any folder, and ExecutableName gives the same bare name.
    EXPECT_EQ(std::filesystem::path(path).filename().string(), "unit_user_folders_test");
    EXPECT_EQ(UserFolders::ExecutableName(), "unit_user_folders_test");
}

}  // namespace
