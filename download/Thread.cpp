#include "download/Thread.h"

Thread::Thread(Thread** slot, wxCriticalSection* lock, wxEvtHandler* target)
    : wxThread(wxTHREAD_DETACHED), slot_(slot), lock_(lock), target_(target)
{
}

Thread::~Thread()
{
    ReleaseSlot();
}

void Thread::ReleaseSlot(const std::function<void()>& cleanup)
{
    if (!lock_ || !slot_)
        return;
    wxCriticalSectionLocker locker(*lock_);
    if (cleanup)
        cleanup();
    if (*slot_ == this)
        *slot_ = nullptr;
    slot_ = nullptr;
}
