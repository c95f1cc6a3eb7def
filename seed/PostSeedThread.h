#pragma once

#include "download/Thread.h"
#include "seed/PostHTTP.h"
#include "seed/tJOB.h"

#include <string>

class SeedJobQueue;

// Posts the window's seed reports one at a time. A failed registration silences it for the rest
// of the run; it ends on CMD_STOP (or any command it does not know).
class PostSeedThread : public Thread
{
  public:
    PostSeedThread(SeedJobQueue& queue, bool enabled, const std::string& service, const std::string& url,
                   Thread** slot, wxEvtHandler* window, wxCriticalSection* ownerLock,
                   const std::string& caBundle = std::string());
    ~PostSeedThread() override;

  protected:
    ExitCode Entry() override;
    // Takes one job and carries it out; throws the job's command to end the loop.
    virtual void ProcessJob();

  private:
    void Report(tJOB::tCOMMANDS command, const wxString& text);

    SeedJobQueue& queue_;
    bool enabled_;
    std::string service_;
    std::string url_;
    std::string caBundle_;
    std::string seqUid_;
    // One client for the whole run: a report per finished file must not cost a connection.
    PostHTTP post_;
};
