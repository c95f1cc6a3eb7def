/*
 * A detached wxThread that fills a caller's slot pointer, can be held at TestDestroy, and empties
 * that slot when it ends. RequestPause makes TestDestroy block until RequestResume or WakeForStop
 * notifies pauseChanged_. ReleaseSlot, run by the destructor, clears the slot under the caller's
 * critical section and wakes every AwaitRelease waiter through one shared condition variable.
 */
#include "download/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Told whenever a worker leaves its slot; waiters check their own slot.
std::mutex& ReleaseMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& Released()
{
    static std::condition_variable released;
    return released;
}

} // namespace

Thread::Thread(Thread** slot, wxCriticalSection* lock, wxEvtHandler* target)
    : wxThread(wxTHREAD_DETACHED), slot_(slot), lock_(lock), target_(target)
{
}

Thread::~Thread()
{
    ReleaseSlot();
}

void Thread::RequestPause()
{
    const std::lock_guard<std::mutex> guard(pauseMutex_);
    pauseRequested_ = true;
}

void Thread::RequestResume()
{
    {
        const std::lock_guard<std::mutex> guard(pauseMutex_);
        pauseRequested_ = false;
    }
    pauseChanged_.notify_all();
}

bool Thread::PauseRequested() const
{
    const std::lock_guard<std::mutex> guard(pauseMutex_);
    return pauseRequested_;
}

void Thread::WakeForStop()
{
    {
        const std::lock_guard<std::mutex> guard(pauseMutex_);
        stopping_ = true;
    }
    pauseChanged_.notify_all();
}

bool Thread::TestDestroy()
{
    {
        std::unique_lock<std::mutex> guard(pauseMutex_);
        // Holds the worker while paused; stopping_ ends the wait so a stop is still seen.
        pauseChanged_.wait(guard, [this] { return !pauseRequested_ || stopping_; });
    }
    return wxThread::TestDestroy();
}

void Thread::ReleaseSlot(const std::function<void()>& cleanup)
{
    if (!lock_ || !slot_)
        return;
    {
        wxCriticalSectionLocker locker(*lock_);
        if (cleanup)
            cleanup();
        // A slot that already names another thread is left alone.
        if (*slot_ == this)
            *slot_ = nullptr;
        // A second call, such as the destructor's after an explicit release, returns at once.
        slot_ = nullptr;
    }
    // Taking the mutex orders the release after a waiter's last look at its slot.
    { const std::lock_guard<std::mutex> order(ReleaseMutex()); }
    Released().notify_all();
}

bool Thread::AwaitRelease(Thread** slot, wxCriticalSection* lock, unsigned long ms)
{
    std::unique_lock<std::mutex> guard(ReleaseMutex());
    // True once the slot is empty, false if ms pass first.
    return Released().wait_for(guard, std::chrono::milliseconds(ms), [slot, lock] {
        wxCriticalSectionLocker locker(*lock);
        return *slot == nullptr;
    });
}
