#pragma once

#include "seed/tJOB.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <cstddef>
#include <cstdint>
#include <map>

// Jobs from the window to the seed post thread: lowest priority number first, equal numbers in
// arrival order.
class SeedJobQueue
{
  public:
    // Every producer uses this priority, so the queue is first-in first-out.
    static const int32_t kDefaultPriority = 2;

    explicit SeedJobQueue(wxEvtHandler* owner);
    SeedJobQueue(const SeedJobQueue&) = delete;
    SeedJobQueue& operator=(const SeedJobQueue&) = delete;

    // Any thread.
    void Push(const tJOB& job, int32_t priority = kDefaultPriority);
    // Blocks until a job is there.
    tJOB Take();

    size_t Pending() const;
    wxEvtHandler* Owner() const { return owner_; }

  private:
    wxEvtHandler* owner_;
    std::multimap<int32_t, tJOB> jobs_;
    mutable wxMutex mutex_;
    wxSemaphore available_;
};
