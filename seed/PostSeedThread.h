#pragma once

#include "download/Thread.h"
#include "seed/PostHTTP.h"
#include "seed/tJOB.h"

#include <atomic>
#include <string>

class SeedJobQueue;

// Posts the window's seed reports one at a time. A failed registration silences it for the rest
// of the run; it ends on CMD_STOP (or any command it does not know).
class PostSeedThread : public Thread
{
  public:
    PostSeedThread(SeedJobQueue& queue, bool enabled, const std::string& service, const std::string& url,
                   Thread** slot, wxEvtHandler* window, wxCriticalSection* ownerLock,
                   const std::string& caBundle = std::string(), const std::atomic<bool>* abandon = nullptr);
    ~PostSeedThread() override;
    // Before the thread starts: the reports' phase time-out (PostHTTP's own unless set).
    void SetPhaseTimeoutMs(long ms) { post_.SetPhaseTimeoutMs(ms); }

  protected:
    ExitCode Entry() override;
    // Takes one job and carries it out; throws the job's command to end the loop.
    virtual void ProcessJob();

  private:
    void Report(tJOB::tCOMMANDS command, const wxString& text);
    bool Abandoned() const { return abandon_ && abandon_->load(); }

    SeedJobQueue& queue_;
    bool enabled_;
    std::string service_;
    std::string url_;
    std::string caBundle_;
    std::string seqUid_;
    // Set by the owner when the close cannot wait any longer: the post in flight is cut and
    // what is still queued is dropped.
    const std::atomic<bool>* abandon_;
    int dropped_ = 0;
    // One client for the whole run: a report per finished file must not cost a connection.
    PostHTTP post_;
};
