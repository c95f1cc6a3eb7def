/*
 * Drives one worker held in an owner's slot through start, pause, resume and stop, and takes the
 * owner's lock for each command so that the worker cannot null the slot in the middle of one. A
 * stop has two halves. RequestStop wakes the worker and tells it to end. WaitForSlot then looks at
 * the slot until the worker's destructor has nulled it. Between looks it runs the caller's
 * callback, turns the event loop, or waits on the worker's release.
 */
#include "download/Threader.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/stopwatch.h>

#include "download/Thread.h"
#include "Pindle/log/logger"

#include <memory>

bool Threader::Start()
{
    wxCriticalSectionLocker locker(*lock_);
    Thread* worker = *slot_;
    if (!worker)
        return false;
    // A worker that is already alive needs nothing more, and its OnStart hook is not run a second
    // time.
    if (worker->IsAlive())
        return true;
    // The created flag lets a Start that comes after a failed Run skip Create and go straight to
    // Run again.
    if (!worker->IsCreated()) {
        const wxThreadError error = worker->Create();
        if (error != wxTHREAD_NO_ERROR) {
            Logger::ErrorLog(wxString::Format("Fail to create thread : %d", static_cast<int>(error)));
            return false;
        }
        worker->SetCreated();
    }
    if (!worker->IsRunning()) {
        const wxThreadError error = worker->Run();
        if (error != wxTHREAD_NO_ERROR) {
            Logger::ErrorLog(wxString::Format("Fail to run thread : %d", static_cast<int>(error)));
            return false;
        }
    }
    return worker->OnStart();
}

bool Threader::Pause()
{
    wxCriticalSectionLocker locker(*lock_);
    Thread* worker = *slot_;
    if (!worker)
        return false;
    // A second pause succeeds without running OnPause again.
    if (worker->PauseRequested())
        return true;
    // A worker that has not run yet, or has already ended, cannot be paused.
    if (!worker->IsRunning())
        return false;
    worker->RequestPause();
    return worker->OnPause();
}

bool Threader::Resume()
{
    wxCriticalSectionLocker locker(*lock_);
    Thread* worker = *slot_;
    if (!worker)
        return false;
    if (!worker->PauseRequested())
        return false;
    worker->RequestResume();
    return worker->OnResume();
}

bool Threader::RequestStop(bool* hookResult)
{
    wxCriticalSectionLocker locker(*lock_);
    Thread* worker = *slot_;
    if (!worker)
        return false;
    if (!worker->IsAlive())
        return false;
    const bool result = worker->OnStop();
    if (hookResult)
        *hookResult = result;
    // Woken before it is told to end: on Windows the toolkit's Delete waits for the thread to
    // finish, which a worker asleep for a pause never would.
    worker->WakeForStop();
    const wxThreadError error = worker->Delete(nullptr, wxTHREAD_WAIT_YIELD);
    if (error != wxTHREAD_NO_ERROR) {
        Logger::ErrorLog(wxString::Format("Fail to stop thread%d", static_cast<int>(error)));
        return false;
    }
    return true;
}

bool Threader::Stop(const std::function<void()>& whileWaiting)
{
    bool result = false;
    // result receives the stop hook's answer. A false return means no stop was issued, so nothing
    // is waited for.
    if (!RequestStop(&result))
        return false;
    WaitForSlot(slot_, lock_, whileWaiting);
    return result;
}

bool Threader::WaitForSlot(Thread** slot, wxCriticalSection* lock, const std::function<void()>& whileWaiting,
                           long timeoutMs)
{
    // One turn of the loop; the release wait ends early when a worker leaves.
    const unsigned long kDispatchTurnMs = 1;
    const unsigned long kReleaseTurnMs = 100;
    // Example: with timeoutMs 500 and no whileWaiting on the GUI thread, each turn dispatches for
    // about 1 ms. The call returns false at the first look after 500 ms unless the slot was nulled
    // before then.
    const wxStopWatch watch;
    for (;;) {
        {
            // The slot is read under the same lock that the worker's destructor takes to null it.
            wxCriticalSectionLocker locker(*lock);
            if (!*slot)
                return true;
        }
        // The slot is looked at before the clock, so a worker that left at the last moment still
        // counts as released.
        if (timeoutMs != kNoTimeout && watch.Time() >= timeoutMs)
            return false;
        if (whileWaiting)
            whileWaiting();
        else if (wxIsMainThread() && wxTheApp)
            DispatchFor(kDispatchTurnMs);
        else
            Thread::AwaitRelease(slot, lock, kReleaseTurnMs);
    }
}

void Threader::DispatchFor(unsigned long ms)
{
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) {
        loop->DispatchTimeout(ms);
        return;
    }
    // Dispatching needs an active loop.
    const std::unique_ptr<wxEventLoopBase> own(wxTheApp->GetTraits()->CreateEventLoop());
    wxEventLoopActivator active(own.get());
    own->DispatchTimeout(ms);
}
