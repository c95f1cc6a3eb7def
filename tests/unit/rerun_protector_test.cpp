#include "app/RerunProtector.h"

#include "platform/UserFolders.h"
#include "tests/support/ChildEntry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

const char* const kHolderEntry = "rerun-lock-holder";
const char* const kIdleEntry = "idle-until-killed";
const char* const kLockNameVariable = "BRISKO_TEST_LOCK_NAME";
const char* const kTaken = "lock taken.";
const char* const kRefused = "lock refused.";
const int kChildWaitMs = 30000;
// SIGKILL's number, which the C runtime of Windows does not name.
const int kKillSignal = 9;

// A fresh 40-digit name per test, so tests never meet each other's locks or a real copy's.
wxString UniqueName()
{
    static std::mt19937_64 random(std::random_device{}());
    wxString name;
    while (name.length() < 40)
        name += wxString::Format("%016llx", static_cast<unsigned long long>(random()));
    return name.Left(40);
}

void WaitUntilKilled()
{
    std::promise<void> never;
    never.get_future().wait();
}

int TakeTheLockAndHoldIt()
{
    const char* name = std::getenv(kLockNameVariable);
    if (!name)
        return 1;
    RerunProtector protector;
    std::fputs(protector.TakeLock(wxString::FromUTF8(name)) ? kTaken : kRefused, stdout);
    std::fflush(stdout);
    WaitUntilKilled();
    return 0;
}
const testsupport::ChildEntry kHolder(kHolderEntry, &TakeTheLockAndHoldIt);

int Idle()
{
    WaitUntilKilled();
    return 0;
}
const testsupport::ChildEntry kIdle(kIdleEntry, &Idle);

// This test program started again to run one of the entries above, without the display.
bool StartSelf(testsupport::ChildProcess& child, const char* entry, std::map<std::string, std::string> environment,
               const std::string& outputFile = std::string())
{
    environment[testsupport::ChildEntry::kVariable] = entry;
    environment.erase("DISPLAY");
    return child.Start({UserFolders::ExecutablePath().utf8_string()}, environment, outputFile);
}

// Another process, a copy of this test program, that takes the lock, says whether it got it,
// and then holds the lock until it is killed.
class LockHolder
{
  public:
    explicit LockHolder(const wxString& name)
    {
        auto environment = testsupport::CurrentEnvironment();
        environment[kLockNameVariable] = name.utf8_string();
        const std::string output = temp_.File("holder.txt");
        if (!StartSelf(child_, kHolderEntry, environment, output))
            return;
        // The output file takes the child's standard error too: the answer is one of its lines.
        const auto said = [&](const char* answer) {
            return testsupport::ReadFile(output).find(answer) != std::string::npos;
        };
        testsupport::PumpUntil([&] { return said(kTaken) || said(kRefused) || !child_.Running(); }, kChildWaitMs);
        taken_ = said(kTaken);
    }

    bool Taken() const { return taken_; }
    void KillAndReap()
    {
        child_.Kill(kKillSignal);
        child_.WaitForExit(kChildWaitMs);
    }

  private:
    testsupport::TempDir temp_;
    testsupport::ChildProcess child_;
    bool taken_ = false;
};

TEST(RerunProtector, LockIsVisibleMachineWideUnderItsGlobalName)
{
    const wxString id = UniqueName();
    RerunProtector protector;
    ASSERT_TRUE(protector.TakeLock(id));
#ifndef _WIN32
    // Abstract socket names show with a leading "@". The Windows lock, a named mutex, is opened by
    // its name in windows_platform_halves_test.
    const std::string sockets = testsupport::ReadFile("/proc/net/unix");
    EXPECT_NE(sockets.find(("@Global\\" + id).utf8_string()), std::string::npos);
#endif
}

TEST(RerunProtector, SecondHolderInSameProcessIsRefusedUntilFirstIsGone)
{
    const wxString name = UniqueName();
    auto first = std::make_unique<RerunProtector>();
    ASSERT_TRUE(first->TakeLock(name));
    RerunProtector second;
    EXPECT_FALSE(second.TakeLock(name));
    RerunProtector other;
    EXPECT_TRUE(other.TakeLock(UniqueName())) << "another name is another lock";
    first.reset();
    EXPECT_TRUE(second.TakeLock(name)) << "destroying the holder gives the lock up";
}

TEST(RerunProtector, TakingAgainGivesUpTheEarlierLock)
{
    const wxString firstName = UniqueName();
    RerunProtector protector;
    ASSERT_TRUE(protector.TakeLock(firstName));
    ASSERT_TRUE(protector.TakeLock(UniqueName()));
    RerunProtector other;
    EXPECT_TRUE(other.TakeLock(firstName));
}

TEST(RerunProtector, LockHeldByAnotherProcessIsRefusedAndFreedWhenItIsKilled)
{
    const wxString name = UniqueName();
    LockHolder holder(name);
    ASSERT_TRUE(holder.Taken());
    RerunProtector protector;
    EXPECT_FALSE(protector.TakeLock(name));
    holder.KillAndReap();
    EXPECT_TRUE(protector.TakeLock(name)) << "no stale lock after SIGKILL";
}

TEST(RerunProtector, ProgramsStartedByTheHolderDoNotKeepTheLock)
{
    const wxString name = UniqueName();
    auto protector = std::make_unique<RerunProtector>();
    ASSERT_TRUE(protector->TakeLock(name));
    testsupport::ChildProcess child;
    ASSERT_TRUE(StartSelf(child, kIdleEntry, testsupport::CurrentEnvironment()));
    protector.reset();
    RerunProtector next;
    EXPECT_TRUE(next.TakeLock(name)) << "a started program inherited the lock";
}

} // namespace
