#include "app/RerunProtector.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

namespace {

// A fresh 40-digit name per test, so tests never meet each other's locks or a real copy's.
wxString UniqueName()
{
    static std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(::getpid()));
    wxString name;
    while (name.length() < 40)
        name += wxString::Format("%016llx", static_cast<unsigned long long>(random()));
    return name.Left(40);
}

// A forked copy of this test process that takes the lock, reports the result through a pipe,
// and then holds the lock until it is killed.
class LockHolder
{
  public:
    explicit LockHolder(const wxString& name)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            RerunProtector protector;
            const char taken = protector.TakeLock(name) ? 1 : 0;
            (void)!::write(fds[1], &taken, 1);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        char taken = 0;
        if (pid_ > 0 && ::read(fds[0], &taken, 1) == 1)
            taken_ = taken == 1;
        ::close(fds[0]);
    }
    ~LockHolder() { KillAndReap(); }

    bool Taken() const { return taken_; }
    void KillAndReap()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

TEST(RerunProtector, LockIsVisibleMachineWideUnderItsGlobalName)
{
    const wxString id = UniqueName();
    RerunProtector protector;
    ASSERT_TRUE(protector.TakeLock(id));
    // Abstract socket names show with a leading "@".
    const std::string sockets = testsupport::ReadFile("/proc/net/unix");
    EXPECT_NE(sockets.find(("@Global\\" + id).utf8_string()), std::string::npos);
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
    ASSERT_TRUE(child.Start({"/bin/sleep", "300"}, testsupport::CurrentEnvironment()));
    protector.reset();
    RerunProtector next;
    EXPECT_TRUE(next.TakeLock(name)) << "a started program inherited the lock";
}

} // namespace
