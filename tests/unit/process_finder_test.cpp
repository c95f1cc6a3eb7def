/*
 * These tests cover ProcessFinder::FindRunning, which takes an executable path and a mode. It
 * gives 1 when a process runs that very file and records its id, 0 when none does, and -1 for a
 * missing file or an empty name. The live tests start uniquely named copies of /bin/sleep. The
 * table tests instead build a fake process folder, passed to the constructor, with a numbered
 * directory per process holding an exe link and a NUL-ended cmdline. Processes are met in
 * ascending id order, and the first one with the target's name decides. MODE_SKIP_UNOPENED passes
 * over a process whose exe link cannot be read. MODE_COUNT_UNOPENED counts it as running when its
 * command line names the target.
 */
#include "app/ProcessFinder.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A copy of a small executable under a name no other process uses.
std::string CopySleep(const std::string& folder, const std::string& name)
{
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    // Owner permissions are added so the copy can be run even if the copied mode bits lack them.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
}

std::string UniqueProgramName(const std::string& stem)
{
    // The process id suffix keeps the name unused by other processes, including other runs of
    // these tests.
    return stem + "-" + std::to_string(::getpid());
}

bool Start(testsupport::ChildProcess& child, const std::string& path)
{
    // The argument 300 makes sleep outlast every test.
    return child.Start({path, "300"}, testsupport::CurrentEnvironment());
}

TEST(ProcessFinderLive, FindsACopyStartedFromATempFolder)
{
    testsupport::TempDir temp;
    const std::string path = CopySleep(temp.File("games"), UniqueProgramName("napper"));
    ProcessFinder before;
    EXPECT_EQ(before.FindRunning(path, ProcessFinder::MODE_SKIP_UNOPENED), 0);

    testsupport::ChildProcess child;
    ASSERT_TRUE(Start(child, path));
    ProcessFinder finder;
    EXPECT_EQ(finder.FindRunning(path, ProcessFinder::MODE_SKIP_UNOPENED), 1);
    EXPECT_EQ(finder.FoundProcessId(), static_cast<uint32_t>(child.Pid()));
    // Another spelling of the same file is the same file.
    EXPECT_EQ(ProcessFinder().FindRunning(temp.File("games/../games//") + UniqueProgramName("napper"),
                                          ProcessFinder::MODE_SKIP_UNOPENED),
              1);

    // The test waits up to 10 s for the process to exit, after which the same search gives 0.
    child.Kill(SIGKILL);
    ASSERT_TRUE(child.WaitForExit(10000));
    EXPECT_EQ(ProcessFinder().FindRunning(path, ProcessFinder::MODE_SKIP_UNOPENED), 0);
}

TEST(ProcessFinderLive, FirstSameNamedProcessFromAnotherFolderDecides)
{
    testsupport::TempDir temp;
    const std::string name = UniqueProgramName("napper");
    const std::string pathA = CopySleep(temp.File("a"), name);
    const std::string pathB = CopySleep(temp.File("b"), name);
    testsupport::ChildProcess childA;
    testsupport::ChildProcess childB;
    ASSERT_TRUE(Start(childA, pathA));
    ASSERT_TRUE(Start(childB, pathB));
    // Process ids usually grow, but may wrap: the lower id is met first.
    const bool aFirst = childA.Pid() < childB.Pid();
    const std::string firstPath = aFirst ? pathA : pathB;
    const std::string laterPath = aFirst ? pathB : pathA;

    // The first same-named process runs from the other folder, so the search ends with 0 before
    // reaching the target's own process.
    EXPECT_EQ(ProcessFinder().FindRunning(laterPath, ProcessFinder::MODE_SKIP_UNOPENED), 0)
        << "the same name running from another folder comes first";
    EXPECT_EQ(ProcessFinder().FindRunning(firstPath, ProcessFinder::MODE_SKIP_UNOPENED), 1);
}

TEST(ProcessFinderLive, NameThatDiffersInLetterCaseIsNotFound)
{
    testsupport::TempDir temp;
    const std::string upper = CopySleep(temp.File("games"), UniqueProgramName("Napper"));
    const std::string lower = CopySleep(temp.File("games"), UniqueProgramName("napper"));
    testsupport::ChildProcess child;
    ASSERT_TRUE(Start(child, upper));
    EXPECT_EQ(ProcessFinder().FindRunning(lower, ProcessFinder::MODE_SKIP_UNOPENED), 0);
    EXPECT_EQ(ProcessFinder().FindRunning(upper, ProcessFinder::MODE_SKIP_UNOPENED), 1);
}

TEST(ProcessFinder, MissingFileOrEmptyNameGivesMinusOneWithoutLookingAtProcesses)
{
    testsupport::TempDir temp;
    // A same-named process that cannot be opened would count as running in mode 2.
    testsupport::WriteFile(temp.File("proc/10/cmdline"), std::string("/games/game") + '\0');
    fs::create_directories(temp.File("games"));
    ProcessFinder finder(temp.File("proc"));
    EXPECT_EQ(finder.FindRunning(temp.File("games/game"), ProcessFinder::MODE_COUNT_UNOPENED), -1);
    // A trailing slash leaves an empty name.
    EXPECT_EQ(finder.FindRunning(temp.File("games/"), ProcessFinder::MODE_COUNT_UNOPENED), -1);
    EXPECT_EQ(finder.FindRunning("", ProcessFinder::MODE_COUNT_UNOPENED), -1);
}

// A process table of our own: each process has an executable link (or none, as for a process
// that cannot be opened) and a command line.
struct FakeProcess
{
    uint32_t pid;
    // The link is the process's executable.
    std::string exeLink; // relative to the fixture folder; empty = no readable link
    std::string commandLine;
};

struct TableCase
{
    const char* what;
    std::vector<FakeProcess> processes;
    std::string target;
    int32_t mode;
    int32_t expected;
    // This is checked only when expected is 1.
    uint32_t expectedPid;
};

class ProcessFinderTable : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(ProcessFinderTable, AppliesTheMatchingRules)
{
    const TableCase& c = GetParam();
    testsupport::TempDir temp;
    // games/Game differs from games/game only in letter case and is a separate file.
    for (const char* file : {"games/game", "other/game", "games/Game"})
        testsupport::WriteFile(temp.File(file), "binary");
    // linked is a directory link to games, so linked/game is the same file as games/game.
    fs::create_directory_symlink(temp.File("games"), temp.File("linked"));
    for (const FakeProcess& process : c.processes) {
        const std::string folder = temp.File("proc/" + std::to_string(process.pid));
        fs::create_directories(folder);
        // With no exe link, the process looks like one that cannot be opened.
        if (!process.exeLink.empty())
            fs::create_symlink(temp.File(process.exeLink), folder + "/exe");
        testsupport::WriteFile(folder + "/cmdline", process.commandLine + std::string(1, '\0'));
    }
    // self is not a number and must not be taken as a process.
    fs::create_directories(temp.File("proc/self"));

    ProcessFinder finder(temp.File("proc"));
    EXPECT_EQ(finder.FindRunning(temp.File(c.target), c.mode), c.expected) << c.what;
    if (c.expected == 1) {
        EXPECT_EQ(finder.FoundProcessId(), c.expectedPid) << c.what;
    }
}

const int32_t kSkip = ProcessFinder::MODE_SKIP_UNOPENED;
const int32_t kCount = ProcessFinder::MODE_COUNT_UNOPENED;

// In the id-order case, process 30 runs other/game under the same name. It is listed second but
// met first, so the result is 0. In the unfollowable-link case, gone/game does not exist, so
// process 10 decides nothing and process 20 is found.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProcessFinderTable,
    ::testing::Values(
        TableCase{"no process of that name", {{10, "other/Game", "x"}}, "games/game", kSkip, 0, 0},
        TableCase{"the file itself", {{10, "games/game", "game"}}, "games/game", kSkip, 1, 10},
        TableCase{"walked in ascending id order, not listing order",
                  {{200, "games/game", "game"}, {30, "other/game", "game"}},
                  "games/game",
                  kSkip,
                  0,
                  0},
        TableCase{
            "started through a linked folder", {{10, "linked/game", "game"}}, "games/game", kSkip, 1, 10},
        TableCase{"unreadable process skipped in mode 1",
                  {{10, "", "/somewhere/game"}, {20, "games/game", "game"}},
                  "games/game",
                  kSkip,
                  1,
                  20},
        TableCase{
            "unreadable process alone in mode 1", {{10, "", "/somewhere/game"}}, "games/game", kSkip, 0, 0},
        TableCase{"unreadable same-named process counts in mode 2",
                  {{10, "", "/somewhere/game"}, {20, "other/game", "game"}},
                  "games/game",
                  kCount,
                  1,
                  10},
        TableCase{"unreadable process of another name ignored in mode 2",
                  {{10, "", "/somewhere/tool"}},
                  "games/game",
                  kCount,
                  0,
                  0},
        TableCase{"a link that cannot be followed leaves the target undecided",
                  {{10, "gone/game", "game"}, {20, "games/game", "game"}},
                  "games/game",
                  kSkip,
                  1,
                  20},
        TableCase{
            "letter case of the name counts", {{10, "games/Game", "Game"}}, "games/game", kSkip, 0, 0}));

// A process folder that does not exist gives 0, not -1.
TEST(ProcessFinder, UnreadableTableGivesNotRunning)
{
    testsupport::TempDir temp;
    testsupport::WriteFile(temp.File("games/game"), "binary");
    EXPECT_EQ(ProcessFinder(temp.File("no-such-table")).FindRunning(temp.File("games/game"), kSkip), 0);
}

} // namespace
