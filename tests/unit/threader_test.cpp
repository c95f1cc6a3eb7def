#include "download/Thread.h"
#include "download/Threader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>

namespace {

const int kWaitMs = 10000;

struct Observed
{
    std::atomic<int> entries{0};
    std::atomic<int> starts{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    std::atomic<int> stops{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> linger{false}; // goes on after a stop until this is cleared
    bool stopResult = true;
};

// Loops until asked to stop, as a real worker's transfer loop does.
class LoopWorker : public Thread
{
  public:
    LoopWorker(Observed& seen, Thread** slot, wxCriticalSection* lock)
        : Thread(slot, lock, nullptr), seen_(seen)
    {
    }
    ~LoopWorker() override
    {
        seen_.destroyed = true;
        ReleaseSlot();
    }
    bool OnStart() override { return ++seen_.starts > 0; }
    bool OnPause() override { return ++seen_.pauses > 0; }
    bool OnResume() override { return ++seen_.resumes > 0; }
    bool OnStop() override
    {
        ++seen_.stops;
        return seen_.stopResult;
    }

  protected:
    ExitCode Entry() override
    {
        ++seen_.entries;
        const unsigned long kTurnMs = 2; // stands for one wait on the sockets
        while (!TestDestroy() || seen_.linger)
            wxMilliSleep(kTurnMs);
        return nullptr;
    }

  private:
    Observed& seen_;
};

bool SlotEmpty(Thread** slot, wxCriticalSection& lock)
{
    wxCriticalSectionLocker locker(lock);
    return *slot == nullptr;
}

TEST(Threader, EmptySlotMakesEveryCommandFalse)
{
    Thread* slot = nullptr;
    wxCriticalSection lock;
    EXPECT_FALSE(Threader(&slot, &lock).Start());
    EXPECT_FALSE(Threader(&slot, &lock).Pause());
    EXPECT_FALSE(Threader(&slot, &lock).Resume());
    EXPECT_FALSE(Threader(&slot, &lock).Stop());
}

TEST(Threader, StartTwiceRunsTheWorkerOnce)
{
    Observed seen;
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new LoopWorker(seen, &slot, &lock);
    EXPECT_TRUE(Threader(&slot, &lock).Start());
    EXPECT_TRUE(Threader(&slot, &lock).Start());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.entries == 1; }, kWaitMs));
    EXPECT_EQ(seen.starts, 1);

    ASSERT_TRUE(Threader(&slot, &lock).Pause());
    EXPECT_TRUE(Threader(&slot, &lock).Start()); // a paused worker counts as started
    EXPECT_EQ(seen.starts, 1);

    EXPECT_TRUE(Threader(&slot, &lock).Stop());
    EXPECT_EQ(seen.entries, 1);
}

TEST(Threader, PauseAndResumeCallTheirHooksOnlyOnAChange)
{
    Observed seen;
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new LoopWorker(seen, &slot, &lock);
    ASSERT_TRUE(Threader(&slot, &lock).Start());

    EXPECT_FALSE(Threader(&slot, &lock).Resume()); // running, not paused
    EXPECT_TRUE(Threader(&slot, &lock).Pause());
    EXPECT_TRUE(Threader(&slot, &lock).Pause());
    EXPECT_EQ(seen.pauses, 1);
    EXPECT_TRUE(Threader(&slot, &lock).Resume());
    EXPECT_FALSE(Threader(&slot, &lock).Resume());
    EXPECT_EQ(seen.resumes, 1);
    EXPECT_TRUE(Threader(&slot, &lock).Pause());
    EXPECT_EQ(seen.pauses, 2);

    EXPECT_TRUE(Threader(&slot, &lock).Stop());
    EXPECT_EQ(seen.resumes, 1);
}

// Checks for a stop without sleeping, a spin of a varying length apart, so that a pause and a
// stop that follow each other at once meet the worker at every point on its way to sleep.
class BusyWorker : public Thread
{
  public:
    BusyWorker(Thread** slot, wxCriticalSection* lock, unsigned seed, std::atomic<bool>& running)
        : Thread(slot, lock, nullptr), random_(seed), running_(running)
    {
    }
    ~BusyWorker() override { ReleaseSlot(); }

  protected:
    ExitCode Entry() override
    {
        // About a microsecond at most: the time the owner takes from a pause to its stop.
        const unsigned kLongestSpin = 2000;
        std::uniform_int_distribution<unsigned> spin(0, kLongestSpin);
        running_ = true;
        while (!TestDestroy())
            for (volatile unsigned i = spin(random_); i > 0; i = i - 1) {
            }
        return nullptr;
    }

  private:
    std::minstd_rand random_;
    std::atomic<bool>& running_;
};

// A stop that reaches a worker just as it goes to sleep for a pause must still wake it: the
// toolkit wakes a paused thread outside the thread's lock, and a worker that checked for the
// pause meanwhile slept for good, with the window waiting for it.
TEST(Threader, AStopRightAfterAPauseAlwaysEndsTheWorker)
{
    const int kRounds = 500;
    for (int round = 0; round < kRounds; ++round) {
        // A worker left asleep keeps these; they must outlive the failed case.
        auto* slot = new Thread*(nullptr);
        auto* lock = new wxCriticalSection();
        std::atomic<bool> running{false};
        *slot = new BusyWorker(slot, lock, static_cast<unsigned>(round), running);
        ASSERT_TRUE(Threader(slot, lock).Start());
        // Spun, not pumped: the worker runs within microseconds.
        const wxStopWatch started;
        while (!running && started.Time() < kWaitMs) {
        }
        ASSERT_TRUE(running);
        ASSERT_TRUE(Threader(slot, lock).Pause());
        ASSERT_TRUE(Threader(slot, lock).RequestStop());
        ASSERT_TRUE(Threader::WaitForSlot(slot, lock, [] { wxThread::Yield(); }, kWaitMs))
            << "the worker slept through its stop, round " << round;
        delete lock;
        delete slot;
    }
}

// Holds its own lock for most of each turn and checks for a stop only outside it.
class LockingWorker : public Thread
{
  public:
    LockingWorker(Thread** slot, wxCriticalSection* lock, std::mutex& held, std::atomic<long>& turns)
        : Thread(slot, lock, nullptr), held_(held), turns_(turns)
    {
    }
    ~LockingWorker() override { ReleaseSlot(); }

  protected:
    ExitCode Entry() override
    {
        const unsigned kSpinInsideLock = 20000;
        while (!TestDestroy()) {
            const std::lock_guard<std::mutex> guard(held_);
            for (volatile unsigned i = kSpinInsideLock; i > 0; i = i - 1) {
            }
            ++turns_;
        }
        return nullptr;
    }

  private:
    std::mutex& held_;
    std::atomic<long>& turns_;
};

// The window takes locks its workers take (their items, their gate, the heap's): a worker paused
// while it holds one would freeze the window until its resume.
TEST(Threader, APausedWorkerHoldsNoneOfItsLocks)
{
    const int kRounds = 200;
    std::mutex held;
    std::atomic<long> turns{0};
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new LockingWorker(&slot, &lock, held, turns);
    ASSERT_TRUE(Threader(&slot, &lock).Start());
    for (int round = 0; round < kRounds; ++round) {
        const long before = turns.load();
        const wxStopWatch started;
        while (turns.load() == before && started.Time() < kWaitMs) {
        }
        ASSERT_GT(turns.load(), before) << "round " << round;
        ASSERT_TRUE(Threader(&slot, &lock).Pause());
        // The worker may finish the turn it is in; it must then leave the lock.
        const auto taken = std::async(std::launch::async, [&held] {
            held.lock();
            held.unlock();
        });
        const bool free = taken.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
        // Resumed first either way, so that a failed round ends.
        ASSERT_TRUE(Threader(&slot, &lock).Resume());
        ASSERT_TRUE(free) << "the worker paused inside its lock, round " << round;
    }
    EXPECT_TRUE(Threader(&slot, &lock).Stop());
}

TEST(Threader, StopEndsAPausedWorkerAndReturnsOnceTheSlotIsNull)
{
    for (const bool stopResult : {true, false}) {
        SCOPED_TRACE(stopResult);
        Observed seen;
        seen.stopResult = stopResult;
        Thread* slot = nullptr;
        wxCriticalSection lock;
        slot = new LoopWorker(seen, &slot, &lock);
        ASSERT_TRUE(Threader(&slot, &lock).Start());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.entries == 1; }, kWaitMs));
        ASSERT_TRUE(Threader(&slot, &lock).Pause());

        EXPECT_EQ(Threader(&slot, &lock).Stop(), stopResult);
        EXPECT_TRUE(SlotEmpty(&slot, lock));
        EXPECT_TRUE(seen.destroyed);
        EXPECT_EQ(seen.stops, 1);
        EXPECT_FALSE(Threader(&slot, &lock).Stop());
        EXPECT_EQ(seen.stops, 1);
    }
}

TEST(Threader, StoppingOneOfTwoSlotsOnOneLockLeavesTheOtherRunning)
{
    Observed seenA;
    Observed seenB;
    Thread* slotA = nullptr;
    Thread* slotB = nullptr;
    wxCriticalSection lock;
    slotA = new LoopWorker(seenA, &slotA, &lock);
    slotB = new LoopWorker(seenB, &slotB, &lock);
    ASSERT_TRUE(Threader(&slotA, &lock).Start());
    ASSERT_TRUE(Threader(&slotB, &lock).Start());
    ASSERT_TRUE(Threader(&slotB, &lock).Pause());

    EXPECT_TRUE(Threader(&slotA, &lock).Stop());
    EXPECT_TRUE(SlotEmpty(&slotA, lock));
    EXPECT_FALSE(seenB.destroyed);
    EXPECT_EQ(seenB.stops, 0);
    EXPECT_TRUE(Threader(&slotB, &lock).Resume());

    EXPECT_TRUE(Threader(&slotB, &lock).Stop());
    EXPECT_TRUE(SlotEmpty(&slotB, lock));
}

#ifndef _WIN32
// On Windows the stop request itself waits until the thread has ended (the toolkit's Delete), so
// a worker that lingers after its stop holds the request, and there is no bound to test.
// A bounded wait gives up on a worker that lingers after its stop; a wait on a thread without an
// event loop ends once the worker leaves its slot.
TEST(Threader, WaitingForTheSlotEndsOnTheBoundOrOnTheRelease)
{
    const long kBoundMs = 200;
    Observed seen;
    seen.linger = true;
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new LoopWorker(seen, &slot, &lock);
    ASSERT_TRUE(Threader(&slot, &lock).Start());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return seen.entries == 1; }, kWaitMs));
    ASSERT_TRUE(Threader(&slot, &lock).RequestStop());

    const wxStopWatch watch;
    EXPECT_FALSE(Threader::WaitForSlot(&slot, &lock, {}, kBoundMs));
    EXPECT_GE(watch.Time(), kBoundMs);
    EXPECT_FALSE(SlotEmpty(&slot, lock));

    auto waited = std::async(std::launch::async, [&] { return Threader::WaitForSlot(&slot, &lock, {}, kWaitMs); });
    seen.linger = false;
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(SlotEmpty(&slot, lock));
    EXPECT_TRUE(seen.destroyed);
}

#endif

} // namespace
