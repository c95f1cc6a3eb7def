// The installed game's menu entry as the desktop reads it: valid for desktop-file-validate,
// started by GLib, its two actions naming this program with their options, and its icon.
#include "app/GameMenuEntry.h"
#include "config/GameConfig.h"
#include "platform/UserFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Thirty seconds each for the validator, gio and the game's start.
const int kLaunchTimeoutMs = 30000;
const char* const kGio = "/usr/bin/gio";
const char* const kValidator = "/usr/bin/desktop-file-validate";
// The game's program: a shell script that writes started.txt into its own folder, which is how the
// test sees it was launched.
const char* const kProgram = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";

class GameMenuEntryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // HOME and XDG_DATA_HOME point into the temporary folder, so the entry is written under
        // its data/applications. The download_file control names the program relative to the
        // install folder, and the display name holds % and quotes the entry must escape.
        env.Set("HOME", temp.File("home"));
        env.Set("XDG_DATA_HOME", temp.File("data"));
        AddWindowCtrl("download_file", "bin/game.sh");
        config.installer->ctrls.push_back({"DisplayName", "Quorlan 100% \"Gold\""});
        // A folder name that needs every kind of escaping.
        folder = temp.File("Games/Quorlan $HOME 50%");
        fs::create_directories(folder + "/bin");
        WriteFile(folder + "/bin/game.sh", kProgram);
        // owner_all gives the script the execute bit the launch needs.
        fs::permissions(folder + "/bin/game.sh", fs::perms::owner_all);
    }

    void AddWindowCtrl(const wxString& id, const wxString& text)
    {
        WindowCtrl ctrl;
        ctrl.id = id;
        ctrl.text = text;
        config.window->ctrls.push_back(ctrl);
    }

    TempDir temp;
    ScopedEnv env;
    GameConfig config;
    std::string folder;
};

struct KeyFileFree
{
    // Lets unique_ptr release a GKeyFile with g_key_file_free.
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

KeyFile Load(const std::string& entry)
{
    KeyFile file(g_key_file_new());
    // GLib failing to parse the file gives an empty pointer, which the test reports together with
    // the file's text.
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr))
        file.reset();
    return file;
}

// A string key as GLib unescapes it; empty when missing.
std::string Value(GKeyFile* file, const std::string& group, const char* key)
{
    gchar* value = g_key_file_get_string(file, group.c_str(), key, nullptr);
    const std::string text = value ? value : "";
    g_free(value);
    return text;
}

// An action's command line, split as GLib splits it.
std::vector<std::string> ActionCommand(GKeyFile* file, const std::string& action)
{
    gchar* exec = g_key_file_get_string(file, ("Desktop Action " + action).c_str(), "Exec", nullptr);
    gchar** argv = nullptr;
    std::vector<std::string> words;
    // A missing or unparsable Exec leaves the vector empty, which then fails the comparison.
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr))
        for (gchar** word = argv; *word; ++word)
            words.push_back(*word);
    g_strfreev(argv);
    g_free(exec);
    return words;
}

TEST_F(GameMenuEntryTest, TheEntryValidatesStartsTheGameAndOffersRepairAndUninstall)
{
    ASSERT_TRUE(fs::exists(kValidator)) << kValidator << " is missing: run scripts/install-deps.sh";
    ASSERT_TRUE(fs::exists(kGio)) << kGio << " is missing: run scripts/install-deps.sh";
    const GameMenuEntry menu("brisko-quorlan");
    ASSERT_TRUE(menu.Write(config, wxString::FromUTF8(folder)));
    const std::string entry = menu.Path().utf8_string();
    EXPECT_EQ(entry, temp.File("data/applications/brisko-quorlan-game.desktop"));

    ChildProcess validator;
    // desktop-file-validate must exit with 0 and also print nothing, so warnings fail the test
    // too.
    ASSERT_TRUE(validator.Start({kValidator, entry}, CurrentEnvironment(), temp.File("validate.log")));
    ASSERT_TRUE(validator.WaitForExit(kLaunchTimeoutMs));
    EXPECT_EQ(validator.ExitStatus(), 0) << ReadFile(temp.File("validate.log")) << ReadFile(entry);
    EXPECT_EQ(ReadFile(temp.File("validate.log")), "") << ReadFile(entry);

    const KeyFile file = Load(entry);
    ASSERT_TRUE(file) << ReadFile(entry);
    const std::string main = "Desktop Entry";
    // GLib's unescaped Name must equal the display name with its % and quotes intact.
    EXPECT_EQ(Value(file.get(), main, "Name"), "Quorlan 100% \"Gold\"");
    EXPECT_EQ(Value(file.get(), main, "Categories"), "Game;");
    EXPECT_EQ(Value(file.get(), main, "Actions"), "verify;uninstall;");
    EXPECT_EQ(Value(file.get(), "Desktop Action verify", "Name"), "Verify and repair");
    EXPECT_EQ(Value(file.get(), "Desktop Action uninstall", "Name"), "Uninstall");
    const std::string program = UserFolders::ExecutablePath().utf8_string();
    // Each action runs this program with one option, so parsing Exec as GLib does must give
    // exactly two words.
    EXPECT_EQ(ActionCommand(file.get(), "verify"), (std::vector<std::string>{program, "--repair"}));
    EXPECT_EQ(ActionCommand(file.get(), "uninstall"), (std::vector<std::string>{program, "--uninstall"}));

    ChildProcess gio;
    // gio launches the entry as the desktop would, so the game's command must survive the $HOME
    // and % in the folder name.
    ASSERT_TRUE(gio.Start({kGio, "launch", entry}, CurrentEnvironment(), temp.File("gio.log")));
    ASSERT_TRUE(gio.WaitForExit(kLaunchTimeoutMs));
    EXPECT_EQ(gio.ExitStatus(), 0) << ReadFile(temp.File("gio.log")) << ReadFile(entry);
    // The game runs detached from gio.
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(folder + "/bin/started.txt"); }, kLaunchTimeoutMs))
        << ReadFile(entry);

    menu.Remove();
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(GameMenuEntryTest, TheGamesOwnPictureIsTheIconWhenTheFolderHasOne)
{
    struct Case
    {
        const char* displayIcon;
        std::vector<const char*> pictures;
        const char* icon; // relative to the install folder, or the downloader's id
    };
    // The cases show the order of preference. First comes the DisplayIcon control's picture, with
    // backslashes read as slashes, if the file exists and is not .ico. Next is bin/game.png, then
    // bin/game.svg, beside the download_file program. Last is the downloader id.
    const Case cases[] = {
        {"art/quorlan.png", {"art/quorlan.png", "bin/game.png"}, "art/quorlan.png"},
        {"art\\quorlan.svg", {"art/quorlan.svg"}, "art/quorlan.svg"},
        // A Windows icon cannot be shown; the program's own picture can.
        {"bin/game.ico", {"bin/game.ico", "bin/game.svg"}, "bin/game.svg"},
        {"art/missing.png", {"bin/game.png"}, "bin/game.png"},
        {"", {"bin/game.png", "bin/game.svg"}, "bin/game.png"},
        {"", {}, nullptr},
    };
    const GameMenuEntry menu("brisko-quorlan");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.displayIcon);
        // Each case starts with no art folder and no bin/game pictures, and the DisplayIcon
        // control is pushed and popped so only this case's value is seen.
        fs::remove_all(folder + "/art");
        for (const char* extension : {".png", ".svg", ".ico"})
            fs::remove(folder + "/bin/game" + extension);
        for (const char* picture : c.pictures)
            WriteFile(folder + "/" + picture, "picture");
        config.installer->ctrls.push_back({"DisplayIcon", c.displayIcon});
        const wxString expected =
            c.icon ? wxString::FromUTF8(folder + "/" + c.icon) : wxString("brisko-quorlan");
        EXPECT_EQ(menu.IconFor(config, wxString::FromUTF8(folder)), expected);
        config.installer->ctrls.pop_back();
    }
}

} // namespace
