#pragma once

#include "download/Thread.h"
#include "seed/SeedSteps.h"

#include <atomic>
#include <deque>

// Runs the download-status key requests and the report steps of the window in the order the
// status records arrived, so that a slow collector never blocks the window. Ends on TASK_STOP.
class SeedStepThread : public Thread
{
  public:
    enum Task {
        TASK_FILE_START, // request the key, then the "poststart" step
        TASK_PROGRESS,   // the "postseed" step
        TASK_END,        // the "postend" step
        TASK_CLEAR_KEY,
        TASK_STOP,
    };

    // steps belongs to the owner and is used only by this thread while it runs.
    SeedStepThread(SeedSteps& steps, Thread** slot, wxCriticalSection* ownerLock, wxEvtHandler* window);
    ~SeedStepThread() override;

    // Any thread.
    void Push(Task task);
    // Tasks queued or running (the stop task not counted).
    int Outstanding() const { return outstanding_.load(); }

  protected:
    ExitCode Entry() override;

  private:
    Task Take();

    SeedSteps& steps_;
    std::deque<Task> tasks_;
    std::atomic<int> outstanding_{0};
    wxMutex mutex_;
    wxSemaphore available_;
};
