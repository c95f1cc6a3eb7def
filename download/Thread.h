#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <condition_variable>
#include <functional>
#include <mutex>

// Detached worker base. The owner keeps the worker in a slot guarded by its lock; the worker's
// destructor nulls that slot under the lock, which is how the owner learns that it is gone.
class Thread : public wxThread
{
public:
    Thread(Thread** slot, wxCriticalSection* lock, wxEvtHandler* target);
    ~Thread() override;

    virtual bool OnStart() { return true; }
    virtual bool OnPause() { return true; }
    virtual bool OnResume() { return true; }
    virtual bool OnStop() { return true; }

    // The worker's own pause: it takes hold at the worker's next TestDestroy, where it holds no
    // lock of its own. The toolkit's pause suspends a thread wherever it is on Windows, inside a
    // lock the window takes next or the heap's.
    void RequestPause();
    void RequestResume();
    bool PauseRequested() const;
    // Wakes a paused worker for its stop; no pause holds it after this.
    void WakeForStop();
    // Waits here while a pause stands, then says whether the worker is told to end. Worker
    // thread only.
    bool TestDestroy() override;

    bool IsCreated() const { return created_; }
    void SetCreated() { created_ = true; }

    // Blocks until the slot is null or ms passed, and says whether it is null; a worker's release
    // ends the wait at once. For a thread with no event loop to keep turning.
    static bool AwaitRelease(Thread** slot, wxCriticalSection* lock, unsigned long ms);

protected:
    // Nulls the owner's slot under the owner's lock, running cleanup while the lock is held.
    // Derived destructors call it first so that no command reaches a half-destroyed worker.
    void ReleaseSlot(const std::function<void()>& cleanup = {});

    wxEvtHandler* Target() const { return target_; }

private:
    mutable std::mutex pauseMutex_;
    std::condition_variable pauseChanged_;
    bool pauseRequested_ = false;
    bool stopping_ = false;
    bool created_ = false;
    Thread** slot_;
    wxCriticalSection* lock_;
    wxEvtHandler* target_;
};
