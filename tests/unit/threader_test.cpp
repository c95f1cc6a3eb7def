#include "download/Thread.h"
#include "download/Threader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/stopwatch.h>

#include <atomic>
#include <future>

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

// A bounded wait gives up on a worker that lingers after its stop; a wait on a thread without an
// event loop ends once the worker leaves its slot.
TEST(Threader, WaitingForTheSlotEndsOnTheBoundOrOnTheRelease)
{
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the stop request does not come back while the worker lingers after it (the "
                    "test hangs inside RequestStop, in the toolkit's Delete() of the thread)";
#endif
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

} // namespace
