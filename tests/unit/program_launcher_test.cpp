// Starting "execute" targets: real processes, observed through the files they write.
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"
#include "platform/ProgramLauncher.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// When this variable is set in its environment, a copy of this test binary writes its working
// folder to the file it names instead of running tests.
const char* const kMarkerVariable = "BRISKO_LAUNCHER_TEST_MARKER";

// When the launcher starts a copy of this test program as "the game", the copy only records
// its working folder in the marker file and leaves.
const bool kStartedAsProgram = [] {
    // Runs during static initialisation, before the test framework starts, so a copy started as
    // the game exits before it runs any test.
    const char* marker = std::getenv(kMarkerVariable);
    if (!marker)
        return false;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof(folder))) {
        // Written to a temporary name and then renamed, so a waiter never reads a partial marker.
        const std::string partial = std::string(marker) + ".tmp";
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)::write(fd, folder, std::strlen(folder));
            ::close(fd);
            ::rename(partial.c_str(), marker);
        }
    }
    // _Exit skips static destructors and atexit handlers; the lambda therefore only ever returns
    // false.
    std::_Exit(0);
}();

const int kWaitMs = 20000;

mode_t ModeOf(const std::string& path)
{
    struct stat info;
    // Keeps the permission bits, including setuid, setgid and sticky; a missing file gives 0,
    // which differs from any mode the tests expect.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void WriteWithMode(const std::string& path, const std::string& content, mode_t mode)
{
    WriteFile(path, content);
    // An ASSERT inside a void helper returns only from the helper; the calling test carries on.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Processes whose parent is this one, zombies included.
std::vector<int> OwnChildren()
{
    std::vector<int> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips entries such as "self" whose names are not pids.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        // The command name in parentheses can itself contain spaces or parentheses, so the fields
        // are parsed after the last ')': first the state, then the parent pid.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            std::to_string(parent) == self)
            children.push_back(std::stoi(name));
    }
    return children;
}

// A script that records its working folder next to itself once it runs.
std::string MarkingScript()
{
    // $0 is the path the script was started by, so the marker sits next to it; for example,
    // install/a.sh writes install/a.sh.ran.
    return "#!/bin/sh\npwd > \"$0.tmp\" && mv \"$0.tmp\" \"$0.ran\"\n";
}

class ScopedEnvironment
{
  public:
    void Set(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        // Only the first Set of a name records its original value or its absence, so the
        // destructor restores what existed before the test and not an intermediate value.
        if (!saved_.count(name))
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class ProgramLauncherTest : public ::testing::Test
{
  protected:
    ProgramLauncherTest()
    {
        environment_.Set("HOME", dir_.Path());
        environment_.Set("XDG_CONFIG_HOME", dir_.File("config"));
        environment_.Set("XDG_DATA_HOME", dir_.File("data"));
        environment_.Set("XDG_CACHE_HOME", dir_.File("cache"));
        fs::create_directories(install_);
        fs::create_directories(outside_);
        // Stand-in for the desktop's default application: records its arguments and folder.
        WriteWithMode(dir_.File("bin/stand-in-open"),
                      "#!/bin/sh\n{ echo \"$#\"; echo \"$1\"; pwd; } > '" + opened_ + ".tmp' && mv '" +
                          opened_ + ".tmp' '" + opened_ + "'\n",
                      0755);
        launcher_.SetOpener(dir_.File("bin/stand-in-open"));
    }

    bool WaitForFile(const std::string& path)
    {
        return PumpUntil([&] { return fs::exists(path); }, kWaitMs);
    }

    std::string Canonical(const std::string& path) { return fs::canonical(path).string(); }

    testsupport::TempDir dir_;
    ScopedEnvironment environment_;
    // Declared after dir_, so dir_ is already constructed when these paths are built from it.
    const std::string install_ = dir_.File("install");
    const std::string outside_ = dir_.File("outside");
    const std::string opened_ = dir_.File("opened");
    ProgramLauncher launcher_;
};

TEST_F(ProgramLauncherTest, ScriptGetsUserExecuteBitAndRunsDetachedInItsFolder)
{
    const std::string folder = install_ + "/sub";
    const std::string script = folder + "/run.sh";
    // Waits for a file that the test writes only after Start() returned: a waiting Start()
    // would make the script give up and say so.
    WriteWithMode(script,
                  "#!/bin/sh\n"
                  "pwd > started.tmp && mv started.tmp started\n"
                  "i=0\n"
                  "while [ ! -e release ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                  "if [ -e release ]; then echo released > done.tmp; else echo timeout > done.tmp; fi\n"
                  "mv done.tmp done\n",
                  0644);

    // Start must return while the script is still waiting for release; otherwise the script times
    // out and done says so.
    ASSERT_TRUE(launcher_.Start(script, install_)) << launcher_.GetLastError();

    // No child of this process remains, not even a zombie, right after Start returns.
    EXPECT_TRUE(OwnChildren().empty()) << "the program or its starter is still a child of ours";
    // Only the owner's execute bit is added: 0644 becomes 0744.
    EXPECT_EQ(ModeOf(script), 0744u);
    ASSERT_TRUE(WaitForFile(folder + "/started"));
    EXPECT_EQ(ReadFile(folder + "/started"), Canonical(folder) + "\n");
    WriteFile(folder + "/release", "");
    ASSERT_TRUE(WaitForFile(folder + "/done"));
    EXPECT_EQ(ReadFile(folder + "/done"), "released\n");
    EXPECT_TRUE(launcher_.GetLastError().empty());
}

TEST_F(ProgramLauncherTest, ExecuteBitIsAddedOnlyToRegularFilesInsideTheInstallFolder)
{
    struct Case
    {
        std::string name;
        std::function<std::string()> make; // returns the path handed to Start()
        std::string file;                  // the real file behind that path
        mode_t modeBefore;
        bool starts;
        mode_t modeAfter;
    };
    const std::vector<Case> cases = {
        {"script inside", [&] { return install_ + "/a.sh"; }, install_ + "/a.sh", 0644, true, 0744},
        {"already executable", [&] { return install_ + "/b.sh"; }, install_ + "/b.sh", 0750, true, 0750},
        {"script outside", [&] { return outside_ + "/c.sh"; }, outside_ + "/c.sh", 0644, false, 0644},
        {"link inside to a script outside",
         [&] {
             // The link lies inside the folder, but its target lies outside, so nothing is started
             // and the target's mode stays 0644.
             fs::create_symlink(outside_ + "/d.sh", install_ + "/d.sh");
             return install_ + "/d.sh";
         },
         outside_ + "/d.sh", 0644, false, 0644},
        {"dot-dot out of the folder", [&] { return install_ + "/../outside/e.sh"; }, outside_ + "/e.sh", 0644,
         false, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWithMode(c.file, MarkingScript(), c.modeBefore);
        const std::string path = c.make();

        EXPECT_EQ(launcher_.Start(path, install_), c.starts) << launcher_.GetLastError();

        EXPECT_EQ(ModeOf(c.file), c.modeAfter);
        if (c.starts) {
            EXPECT_TRUE(WaitForFile(path + ".ran"));
        } else {
            // A refused start reports an error that names the file.
            EXPECT_NE(launcher_.GetLastError().Find(fs::path(c.file).filename().string()), wxNOT_FOUND)
                << launcher_.GetLastError();
        }
    }
}

TEST_F(ProgramLauncherTest, ElfProgramIsStartedDirectly)
{
    const std::string folder = install_ + "/bin";
    const std::string program = folder + "/game";
    fs::create_directories(folder);
    // Copies this test binary, so the launched game is a real ELF program that takes the marker
    // branch above.
    fs::copy_file("/proc/self/exe", program);
    ASSERT_EQ(::chmod(program.c_str(), 0644), 0);
    const std::string marker = dir_.File("elf-ran");

    environment_.Set(kMarkerVariable, marker);
    const bool started = launcher_.Start(program, install_);
    // The variable is needed only while Start launches the child, which inherits it; it is unset
    // straight away.
    unsetenv(kMarkerVariable);

    ASSERT_TRUE(started) << launcher_.GetLastError();
    EXPECT_EQ(ModeOf(program), 0744u);
    ASSERT_TRUE(WaitForFile(marker));
    EXPECT_EQ(ReadFile(marker), Canonical(folder));
    // An ELF program is executed directly and never reaches the opener.
    EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(ProgramLauncherTest, FilesThatAreNotProgramsGoToTheDefaultApplication)
{
    WriteWithMode(install_ + "/readme.txt", "Read me first.\n", 0644);
    // A Windows executable header, an empty file and a folder are not programs here, so all of
    // them go to the opener without a change of mode.
    WriteWithMode(install_ + "/setup.exe", std::string("MZ\x90\0\3\0\0\0", 8), 0644);
    WriteWithMode(install_ + "/empty.dat", "", 0644);
    fs::create_directories(install_ + "/manual");
    for (const std::string name : {"readme.txt", "setup.exe", "empty.dat", "manual"}) {
        SCOPED_TRACE(name);
        fs::remove(opened_);
        const std::string path = install_ + "/" + name;
        const mode_t before = ModeOf(path);

        ASSERT_TRUE(launcher_.Start(path, install_)) << launcher_.GetLastError();

        ASSERT_TRUE(WaitForFile(opened_));
        // The opener gets exactly one argument, the path as given, and runs in the canonical
        // install folder.
        EXPECT_EQ(ReadFile(opened_), "1\n" + path + "\n" + Canonical(install_) + "\n");
        EXPECT_EQ(ModeOf(path), before);
    }
}

TEST_F(ProgramLauncherTest, BareOpenerNameIsFoundInTheSearchPath)
{
    WriteWithMode(install_ + "/notes.txt", "notes", 0644);
    environment_.Set("PATH",
                     dir_.File("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    launcher_.SetOpener("stand-in-open");

    ASSERT_TRUE(launcher_.Start(install_ + "/notes.txt", install_)) << launcher_.GetLastError();
    ASSERT_TRUE(WaitForFile(opened_));
    EXPECT_EQ(ReadFile(opened_), "1\n" + install_ + "/notes.txt\n" + Canonical(install_) + "\n");

    launcher_.SetOpener("no-such-opener-anywhere");
    // A name found nowhere in PATH fails, and the error names it.
    EXPECT_FALSE(launcher_.Start(install_ + "/notes.txt", install_));
    EXPECT_NE(launcher_.GetLastError().Find("no-such-opener-anywhere"), wxNOT_FOUND);
}

TEST_F(ProgramLauncherTest, FailuresToStartAreReportedNotHidden)
{
    WriteWithMode(install_ + "/broken.sh", "#!/nonexistent/interpreter\n", 0644);
    WriteWithMode(install_ + "/readme.txt", "text", 0644);
    struct Case
    {
        std::string name;
        std::string path;
        std::string opener;
    };
    const std::vector<Case> cases = {
        {"missing file", install_ + "/missing.sh", ""},
        {"missing interpreter", install_ + "/broken.sh", ""},
        {"opener path that does not exist", install_ + "/readme.txt", dir_.File("bin/none")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener is changed only by the third case, and the change stays in force for any
        // later case.
        if (!c.opener.empty())
            launcher_.SetOpener(c.opener);
        EXPECT_FALSE(launcher_.Start(c.path, install_));
        // Each failure message contains the last component of the path, such as "broken.sh".
        EXPECT_NE(launcher_.GetLastError().Find(wxString::FromUTF8(c.path.substr(c.path.rfind('/') + 1))),
                  wxNOT_FOUND)
            << launcher_.GetLastError();
    }
    // A failed start must not leave a child behind either.
    EXPECT_TRUE(OwnChildren().empty());
}

TEST(ProgramLauncher, RecognisesWhatTheSystemCanRun)
{
    testsupport::TempDir dir;
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7),
         true},
        {"#!/bin/sh\n", true},
        {"#!", true},
        {"# just a comment\n", false},
        {"MZ\x90", false},
        {"\x7f"
         "EL",
         false},
        {"", false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = dir.File("file" + std::to_string(i));
        WriteFile(path, cases[i].first);
        EXPECT_EQ(ProgramLauncher::IsProgram(path), cases[i].second) << "case " << i;
    }
    EXPECT_FALSE(ProgramLauncher::IsProgram(dir.File("missing")));
}

// A setup script from an archive made on Windows arrives without any execute bit and must
// still start.
TEST_F(ProgramLauncherTest, ExtractedScriptWithoutModeStillStarts)
{
    {
        // The inner scope closes the archive before it is extracted.
        testsupport::ZipWriter zip(install_ + "/game.zip");
        zip.Add("setup/setup.sh", MarkingScript());
        zip.Close();
    }
    testsupport::EventRecorder events;
    // The thread sets slot to null under lock when it ends, which is what the wait below checks.
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new UncompressThread({wxString::FromUTF8(install_ + "/game.zip")}, &events, &slot, &lock,
                                "extracting");
    ASSERT_TRUE(Threader(&slot, &lock).Start());
    ASSERT_TRUE(PumpUntil(
        [&] {
            wxCriticalSectionLocker locker(lock);
            // Waits for both the completion event and the cleared slot, reading them under the
            // same lock the thread uses.
            return events.Has(ID_UNCOMPRESS_COMPLETE) && !slot;
        },
        kWaitMs));
    const std::string script = install_ + "/setup/setup.sh";
    // Confirms that extraction set no execute bit, so Start has to add one itself.
    ASSERT_EQ(ModeOf(script) & 0111, 0u);

    ASSERT_TRUE(launcher_.Start(script, install_)) << launcher_.GetLastError();
    ASSERT_TRUE(WaitForFile(script + ".ran"));
    EXPECT_EQ(ReadFile(script + ".ran"), Canonical(install_ + "/setup") + "\n");
}

} // namespace
