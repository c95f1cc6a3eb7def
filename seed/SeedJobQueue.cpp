/*
 * Priority queue of seed jobs shared between pushing threads and one taker: a mutex guards the
 * multimap and a semaphore counts the queued jobs.
 */
#include "seed/SeedJobQueue.h"

// The semaphore starts at 0 and has no upper limit.
SeedJobQueue::SeedJobQueue(wxEvtHandler* owner) : owner_(owner), available_(0, 0) {}

void SeedJobQueue::Push(const tJOB& job, int32_t priority)
{
    wxMutexLocker lock(mutex_);
    // A multimap inserts equal keys after the ones already there.
    jobs_.emplace(priority, job);
    available_.Post();
}

tJOB SeedJobQueue::Take()
{
    // Waits before locking, so a blocked taker never holds the mutex that Push needs. Each Post
    // matches one job, so begin() is valid here. The smallest priority key is taken first.
    available_.Wait();
    wxMutexLocker lock(mutex_);
    const auto first = jobs_.begin();
    tJOB job = first->second;
    jobs_.erase(first);
    return job;
}

size_t SeedJobQueue::Pending() const
{
    wxMutexLocker lock(mutex_);
    return jobs_.size();
}
