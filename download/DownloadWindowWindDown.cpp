#include "download/DownloadWindowWindDown.h"

#include "download/DownloadWindowJob.h"
#include "download/DownloadWindowRecordQueue.h"
#include "download/KeptDownload.h"
#include "download/Threader.h"
#include "seed/SeedReporter.h"

#include <wx/utils.h>

#include <functional>
#include <memory>

namespace {
// While the GUI thread waits for a worker it handles repaints and timers this often.
const unsigned long kWindDownSliceMs = 5;
}  // namespace

void DownloadWindowWindDown::StopWorkers(bool keepAlive)
{
    if (running_)
        return;
    running_ = true;
    std::function<void()> wait;
    std::unique_ptr<wxWindowDisabler> noInput;
    // Records that come during the wind-down wait like those under any other nested loop.
    const DownloadWindowRecordQueue::Scope nested(records_);
    if (keepAlive) {
        // The loop waits for the next event (repaints, timers) for at most one slice and handles
        // it; the windows are disabled meanwhile, and worker records and close requests are set
        // aside while the workers wind down.
        wait = [] { Threader::DispatchFor(kWindDownSliceMs); };
        noInput = std::make_unique<wxWindowDisabler>();
    }
    reporter_.PushStop();
    // Everything winds down side by side; the reports' bound is the longest wait.
    job_.RequestStop();
    reporter_.StopThreads(wait);
    job_.WaitForStop(wait);
    running_ = false;
}

void DownloadWindowWindDown::SaveRecord()
{
    job_.WithItemsLocked([this] { kept_.TakeCounters(job_.Items()); });
    kept_.SaveRecord();
}

void DownloadWindowWindDown::Keep(const wxString& arguments)
{
    SaveRecord();
    kept_.MakeContinueShortcut(arguments);
    StopWorkers();
    SaveRecord();
    kept_.MatchRecordToDisk();
}

void DownloadWindowWindDown::Discard(const wxString& installFolder)
{
    StopWorkers();
    kept_.Remove();
    kept_.DeleteFiles(installFolder);
}

void DownloadWindowWindDown::Forget()
{
    StopWorkers();
    kept_.Remove();
}
