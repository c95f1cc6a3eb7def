#include "seed/SeedStepThread.h"

#include <exception>

SeedStepThread::SeedStepThread(SeedSteps& steps, Thread** slot, wxCriticalSection* ownerLock, wxEvtHandler* window)
    : Thread(slot, ownerLock, window), steps_(steps), available_(0, 0)
{
}

SeedStepThread::~SeedStepThread()
{
    ReleaseSlot();
}

void SeedStepThread::Push(Task task)
{
    wxMutexLocker lock(mutex_);
    tasks_.push_back(task);
    available_.Post();
}

SeedStepThread::Task SeedStepThread::Take()
{
    available_.Wait();
    wxMutexLocker lock(mutex_);
    const Task task = tasks_.front();
    tasks_.pop_front();
    return task;
}

wxThread::ExitCode SeedStepThread::Entry()
{
    // Once the window ends, what is still queued no longer matters; a key request in flight is
    // abandoned rather than holding up the close.
    const auto stopping = [this] { return TestDestroy(); };
    for (;;) {
        const Task task = Take();
        if (task == TASK_STOP || TestDestroy())
            return 0;
        try {
            switch (task) {
            case TASK_FILE_START:
                steps_.RequestKey(stopping);
                if (TestDestroy())
                    return 0;
                steps_.Step(SeedSteps::POST_START);
                break;
            case TASK_PROGRESS:
                steps_.Step(SeedSteps::POST_SEED);
                break;
            case TASK_END:
                steps_.Step(SeedSteps::POST_END);
                break;
            case TASK_CLEAR_KEY:
                steps_.ClearKey();
                break;
            case TASK_STOP:
                return 0;
            }
        } catch (const std::exception&) {
            // Reporting never ends anything; the next task goes on.
        }
    }
}
