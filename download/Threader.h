#pragma once

#include <wx/thread.h>

#include <functional>

class Thread;

// Runs one command on the worker in an owner's slot, under the owner's lock. GUI thread only.
class Threader
{
public:
    Threader(Thread** slot, wxCriticalSection* lock) : slot_(slot), lock_(lock) {}

    bool Start();
    bool Pause();
    bool Resume();
    // Returns only once the worker has deleted itself and nulled the slot, waiting as
    // WaitForSlot does.
    bool Stop(const std::function<void()>& whileWaiting = {});
    // The first half of Stop: tells the worker to end and returns at once, so that several
    // workers can wind down side by side before WaitForSlot. True when a stop was issued;
    // hookResult gets what the worker's stop hook said.
    bool RequestStop(bool* hookResult = nullptr);
    static constexpr long kNoTimeout = -1;
    // Waits for a worker that was told to end until it has nulled its slot, or at most timeoutMs
    // when one is given; true once the slot is null. Between two looks at the slot, whileWaiting
    // runs when given (the window keeps its loop turning there); else, on the GUI thread, the
    // event loop handles what comes for a moment; else the thread waits for a worker's release.
    static bool WaitForSlot(Thread** slot, wxCriticalSection* lock, const std::function<void()>& whileWaiting,
                            long timeoutMs = kNoTimeout);
    // On the GUI thread: the event loop waits up to ms for the next event and handles it, with a
    // loop of its own when none runs (before the main loop starts or after it ended).
    static void DispatchFor(unsigned long ms);

private:
    Thread** slot_;
    wxCriticalSection* lock_;
};
