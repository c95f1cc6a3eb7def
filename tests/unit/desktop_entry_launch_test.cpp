// Desktop entries as GLib reads them: each entry is started with `gio launch`, and the program it
// names must receive exactly its arguments, in its own folder, whatever the folder is called.
#include "platform/DesktopShortcut.h"
#include "platform/ProgramLauncher.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Covers both gio's exit and the wait for the detached program to write its output.
const int kLaunchTimeoutMs = 30000;
// The test assumes this absolute gio path and fails at once if it is absent.
const char* const kGio = "/usr/bin/gio";
// Writes its folder and then each argument in brackets, one a line, next to itself.
const char* const kProgram = "#!/bin/sh\nout=\"$(dirname \"$0\")/seen.txt\"\npwd > \"$out.tmp\"\n"
                             "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out.tmp\"; done\n"
                             "mv \"$out.tmp\" \"$out\"\n";
// Each argument holds a character that shell or desktop-entry quoting treats specially: a space, a
// percent sign, a dollar sign, quotes, a backslash or a backtick. The brackets printed by the
// script show each argument's exact boundaries.
const std::vector<std::string> kArguments = {"one two",    "50%",         "$HOME",
                                             "\"quoted\"", "back\\slash", "`tick`"};

// The first line is what pwd prints, which must be the program's own folder. Each argument follows
// in brackets, verbatim, with nothing expanded.
std::string Expected(const std::string& folder)
{
    std::string text = folder + "\n";
    for (const std::string& argument : kArguments)
        text += "[" + argument + "]\n";
    return text;
}

struct Case
{
    const char* folder;
    bool executable;
};

TEST(DesktopEntryLaunch, EveryFolderNameStartsTheProgramWithItsArgumentsInItsFolder)
{
    ASSERT_TRUE(fs::exists(kGio)) << kGio << " is missing: run scripts/install-deps.sh (package libglib2.0-bin)";
    // Folder names cover quotes, field-code-like percent sequences, shell characters and a
    // non-ASCII UTF-8 name. Two cases also leave the program without an execute bit.
    const Case cases[] = {
        {"plain", true},
        {"with space", true},
        {"quote\"d and 'single'", true},
        {"100% done", true},
        {"%f %u %%", true},
        {"dollar $HOME", true},
        {"back\\slash `tick`", true},
        {"\xC3\x9C"
         "nic\xC3\xB6"
         "de \xEA\xB2\x8C\xEC\x9E\x84",
         true},
        // Unpacked from a zip made on Windows: no execute bit.
        {"made on windows", false},
        {"100% made on windows", false},
    };
    TempDir temp;
    std::vector<wxString> arguments;
    for (const std::string& argument : kArguments)
        arguments.push_back(wxString::FromUTF8(argument));
    int index = 0;
    for (const Case& c : cases) {
        // A separate install root per case gives MakeRunnable its own install folder. It also
        // stops an earlier case's seen.txt from satisfying a later wait.
        const std::string install = temp.File("install" + std::to_string(index));
        const std::string folder = install + "/" + c.folder;
        fs::create_directories(folder);
        const std::string program = folder + "/game.sh";
        WriteFile(program, kProgram);
        // The non-executable cases get only owner read and write. MakeRunnable must add the
        // execute bit before gio can start the program.
        fs::permissions(program,
                        c.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        wxString error;
        ASSERT_TRUE(
            ProgramLauncher::MakeRunnable(wxString::FromUTF8(program), wxString::FromUTF8(install), error))
            << error;

        const std::string entry = temp.File("entry" + std::to_string(index++) + ".desktop");
        const DesktopShortcut shortcut("Game", wxString::FromUTF8(program), arguments);
        // Save returns 0 on success. A nonzero value fails the case before gio runs.
        ASSERT_EQ(shortcut.Save(wxString::FromUTF8(entry)), 0) << c.folder;
        ChildProcess gio;
        // gio's output is captured in gio.log, and that log and the entry are printed if gio exits
        // with an error.
        ASSERT_TRUE(gio.Start({kGio, "launch", entry}, CurrentEnvironment(), temp.File("gio.log")));
        ASSERT_TRUE(gio.WaitForExit(kLaunchTimeoutMs)) << c.folder;
        EXPECT_EQ(gio.ExitStatus(), 0)
            << c.folder << ": " << ReadFile(temp.File("gio.log")) << ReadFile(entry);
        // The script writes a .tmp file and renames it, so once seen.txt exists its content is
        // complete and can be read at once.
        const std::string seen = folder + "/seen.txt";
        // The program runs detached from gio.
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(seen); }, kLaunchTimeoutMs)) << c.folder;
        EXPECT_EQ(ReadFile(seen), Expected(folder)) << c.folder << "\n" << ReadFile(entry);
    }
}

// Only programs inside the install folder get the execute bit; other files stay as they are.
TEST(DesktopEntryLaunch, OnlyProgramsInsideTheInstallFolderAreMadeRunnable)
{
    // One program inside the install folder, one plain document inside it, and one program outside
    // it. All three start as read-write only.
    TempDir temp;
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write;
    fs::create_directories(temp.File("install"));
    fs::create_directories(temp.File("elsewhere"));
    const std::string inside = temp.File("install/game.sh");
    const std::string document = temp.File("install/readme.txt");
    const std::string outside = temp.File("elsewhere/game.sh");
    WriteFile(inside, kProgram);
    WriteFile(document, "text");
    WriteFile(outside, kProgram);
    for (const std::string& path : {inside, document, outside})
        fs::permissions(path, readWrite);
    wxString error;
    // MakeRunnable returns true even for files it leaves alone, so skipping a file is not an
    // error.
    for (const std::string& path : {inside, document, outside})
        EXPECT_TRUE(ProgramLauncher::MakeRunnable(wxString::FromUTF8(path), temp.File("install"), error))
            << error;
    // Only the program inside the install folder gains owner execute. The document and the outside
    // program stay without it.
    EXPECT_NE(fs::status(inside).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(document).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_exec, fs::perms::none);
}

} // namespace
