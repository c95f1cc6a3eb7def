#pragma once

#include <functional>
#include <vector>

// Hands the system's requests to end the program (log-out, shut-down, a plain kill) to a handler
// that runs on the main loop like any other event, so it may do whatever the GUI thread may do.
// The handler runs once per request, for as long as this object lives, never inside itself: a
// request that comes while it runs (its waits may turn the loop) follows once it returned.
// Before this object exists those requests end the program at once; once it is gone they are
// ignored, since the program is then ending on its own and must not be cut short.
class TerminationSignals
{
  public:
    explicit TerminationSignals(std::function<void()> handler);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

  private:
    static int Dispatch(void* self);

    std::function<void()> handler_;
    std::vector<unsigned> sources_;
    bool running_ = false;
    bool again_ = false;
};
