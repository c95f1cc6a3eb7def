#include "seed/SeedStepThread.h"

#include <exception>

SeedStepThread::SeedStepThread(SeedSteps& steps, Thread** slot, wxCriticalSection* ownerLock,
                               wxEvtHandler* window)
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
    if (task != TASK_STOP)
        ++outstanding_;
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
    // Tasks queued before the stop still run, so their log lines are complete; once the window
    // ends, key requests are abandoned rather than holding up the close.
    const auto stopping = [this] { return TestDestroy(); };
    for (;;) {
        const Task task = Take();
        try {
            switch (task) {
            case TASK_FILE_START:
                steps_.RequestKey(stopping);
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
        --outstanding_;
    }
}
