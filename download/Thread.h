#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <functional>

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
    bool created_ = false;
    Thread** slot_;
    wxCriticalSection* lock_;
    wxEvtHandler* target_;
};
