/*
 * Connects the download window's events to two worker threads: a post thread that drains
 * SeedJobQueue jobs, and a step thread that runs SeedSteps key requests and report steps in record
 * order. SetUpReporting and SetUpCollectorKey each create their thread, publish it in a slot under
 * its own lock, and start it through Threader. Until the step thread runs, RunStep does the steps
 * inline on the calling thread. Shutdown is PushStop, then StopThreads, which gives the post
 * thread a bounded wind-down, sets abandon_ if that runs out, and then waits for both slots.
 */
#include "seed/SeedReporter.h"

#include "Pindle/log/logger"
#include "config/GameConfig.h"
#include "download/Status.h"
#include "download/Thread.h"
#include "download/Threader.h"
#include "download/TimeChecker.h"
#include "seed/ImportCollectorKey.h"
#include "seed/PostSeedThread.h"
#include "seed/SeedStepThread.h"


#include <algorithm>
#include <limits>

namespace {
const uint32_t kCollectorKeyOptions =
    CCryptoAPIHelper::OPTION_CREATE_CONTAINER | CCryptoAPIHelper::OPTION_DELETE_CONTAINER;
const int64_t kMillisecondsPerSecond = 1000;

// The interval comes from the collector; keep the product inside the gate's range.
int32_t GateMilliseconds(int32_t seconds)
{
    // The value is widened to 64 bits before multiplying, so a large interval cannot overflow. For
    // example, 3,000,000 seconds is 3e9 ms, which clamps to 2147483647; a negative interval clamps
    // to 0.
    const int64_t ms = static_cast<int64_t>(seconds) * kMillisecondsPerSecond;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max()));
}

tJOB Job(tJOB::tCOMMANDS command, const wxString& text = wxString())
{
    tJOB job;
    job.command = command;
    job.text = text;
    return job;
}

bool HasSeedUrl(const GameConfig& config, const wxString& type)
{
    const SeedEntry* entry = config.FindSeed(type);
    return entry && !entry->url.empty();
}
} // namespace

// The gate's interval is read from config only here, so later changes to throwInterval do not
// reach it.
SeedReporter::SeedReporter(const GameConfig& config, wxEvtHandler* window, const std::string& collectorKey,
                           const std::string& caBundle)
    : config_(config), window_(window), collectorKey_(collectorKey), caBundle_(caBundle), queue_(window),
      crypto_(kCollectorKeyOptions),
      progressGate_(std::make_unique<TimeChecker>(GateMilliseconds(config.throwInterval.interval)))
{
}

// ended_ is set by StopThreads, so a reporter that was already shut down is not stopped a second
// time.
SeedReporter::~SeedReporter()
{
    if (!ended_)
        EndReporting();
}

void SeedReporter::SetUpReporting()
{
    {
        wxCriticalSectionLocker locker(postLock_);
        // A repeat call while a post thread still sits in its slot does nothing. Once the slot is
        // empty again, a call creates a new thread.
        if (postSlot_)
            return;
    }
    const Installer* installer = config_.installer.get();
    const InstallerCtrl* service = installer ? installer->FindCtrl("ServiceCode") : nullptr;
    const InstallerCtrl* url = installer ? installer->FindCtrl("CFURL") : nullptr;
    const InstallerCtrl* use = installer ? installer->FindCtrl("UseSeedCollector") : nullptr;
    PostSeedThread* thread = nullptr;
    // All three installer controls are needed to enable reporting. Without any one of them the
    // thread is still created, but disabled and with an empty service and URL.
    if (service && url && use) {
        // The comparison ignores case: "TRUE" or "True" enables reporting, and any other text
        // disables it.
        const bool enabled = use->text.Lower() == "true";
        thread = new PostSeedThread(queue_, enabled, service->text.utf8_string(), url->text.utf8_string(),
                                    &postSlot_, window_, &postLock_, caBundle_, &abandon_);
    } else {
        thread = new PostSeedThread(queue_, false, std::string(), std::string(), &postSlot_, window_,
                                    &postLock_, caBundle_, &abandon_);
    }
    // Only a positive test override replaces the thread's own time-out. It is applied before Start
    // so that the first post already uses it.
    if (postPhaseMs_ > 0)
        thread->SetPhaseTimeoutMs(postPhaseMs_);
    {
        wxCriticalSectionLocker locker(postLock_);
        // The slot is filled before Start so Threader finds the thread there. postStarted_ later
        // tells StopWorker whether it must wait for the slot to clear.
        postSlot_ = thread;
    }
    if (Threader(&postSlot_, &postLock_).Start())
        postStarted_ = true;
    else if (!thread->IsCreated())
        delete thread; // never became a thread, so nothing else will delete it
}

void SeedReporter::SetUpCollectorKey()
{
    {
        // The step thread uses steps_ without a lock, so it is set up once.
        wxCriticalSectionLocker locker(stepLock_);
        // stepsStarted_ also prevents a second set-up after the thread has ended and emptied its
        // slot.
        if (stepSlot_ || stepsStarted_)
            return;
    }
    ImportCollectorKey(crypto_, collectorKey_, keyBlob_);

    SeedSteps::Endpoints endpoints;
    if (const SeedEntry* key = config_.FindSeed("getseedkey"))
        endpoints.keyUrl = key->url.utf8_string();
    else
        Logger::WarnLog("Fail to find url for get seed key");
    // Only the presence of these URLs is recorded. SeedSteps::Step logs when one is missing and
    // sends nothing itself.
    endpoints.postStart = HasSeedUrl(config_, "poststart");
    endpoints.postSeed = HasSeedUrl(config_, "postseed");
    endpoints.postEnd = HasSeedUrl(config_, "postend");
    // steps_ is replaced before its thread exists, because that thread then uses it without a
    // lock. For the same reason, postPhaseMs_ must be set before this call to reach key requests.
    steps_ = SeedSteps(endpoints, caBundle_);
    steps_.SetPhaseTimeoutMs(postPhaseMs_);

    auto* thread = new SeedStepThread(steps_, &stepSlot_, &stepLock_, window_);
    {
        wxCriticalSectionLocker locker(stepLock_);
        stepSlot_ = thread;
    }
    if (Threader(&stepSlot_, &stepLock_).Start())
        stepsStarted_ = true;
    else if (!thread->IsCreated())
        delete thread;
}

void SeedReporter::OnDownloadRequested()
{
    // Both jobs use the default priority, so the post thread takes the registration before the
    // start report.
    queue_.Push(Job(tJOB::CMD_REGISTER));
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_START));
}

void SeedReporter::OnDownloadComplete()
{
    queue_.Push(Job(tJOB::CMD_DOWNLOAD_COMPLETE));
}

void SeedReporter::OnStatus(const Status& record)
{
    switch (record.GetCode()) {
    case STATUS_FILE_START:
    case STATUS_FILE_RESUME:
        RunStep(SeedStepThread::TASK_FILE_START);
        break;
    case STATUS_PROGRESS:
        // The gate is read when the record arrives, whenever its step runs.
        if (progressGate_->Check())
            RunStep(SeedStepThread::TASK_PROGRESS);
        break;
    case STATUS_PAUSED:
    case STATUS_FILE_DONE:
    // A pause, a finished file and the overall end all queue the same end job, with the record's
    // URL as its text, followed by the postend step.
    case STATUS_ENDED:
        queue_.Push(Job(tJOB::CMD_DOWNLOAD_END, record.GetUrl()));
        RunStep(SeedStepThread::TASK_END);
        break;
    case STATUS_ERROR:
        queue_.Push(Job(tJOB::CMD_DOWNLOAD_ERROR, record.GetUrl()));
        RunStep(SeedStepThread::TASK_END);
        break;
    default:
        break;
    }
}

void SeedReporter::ClearStatusKey()
{
    RunStep(SeedStepThread::TASK_CLEAR_KEY);
}

void SeedReporter::RunStep(int task)
{
    // After StopThreads no step runs, neither queued nor inline.
    if (ended_)
        return;
    // stepsStarted_ is read without the lock because every call is on the GUI thread. The slot is
    // checked under stepLock_ because the step thread may empty it as it exits.
    if (stepsStarted_) {
        wxCriticalSectionLocker locker(stepLock_);
        if (stepSlot_) {
            static_cast<SeedStepThread*>(stepSlot_)->Push(static_cast<SeedStepThread::Task>(task));
            return;
        }
    }
    // No step thread (set-up not done, or it could not start): the steps run here.
    switch (task) {
    case SeedStepThread::TASK_FILE_START:
        steps_.RequestKey();
        steps_.Step(SeedSteps::POST_START);
        break;
    case SeedStepThread::TASK_PROGRESS:
        steps_.Step(SeedSteps::POST_SEED);
        break;
    case SeedStepThread::TASK_END:
        steps_.Step(SeedSteps::POST_END);
        break;
    case SeedStepThread::TASK_CLEAR_KEY:
        steps_.ClearKey();
        break;
    default:
        break;
    }
}

void SeedReporter::PushStop()
{
    queue_.Push(Job(tJOB::CMD_STOP));
}

void SeedReporter::StopThreads(const std::function<void()>& whileWaiting)
{
    // ended_ is set first, so RunStep calls made while waiting, for example from whileWaiting,
    // neither queue nor run anything.
    ended_ = true;
    {
        wxCriticalSectionLocker locker(stepLock_);
        // TASK_STOP goes behind the tasks already queued, so those tasks still run before the
        // thread ends.
        if (stepSlot_)
            static_cast<SeedStepThread*>(stepSlot_)->Push(SeedStepThread::TASK_STOP);
    }
    // Key requests still queued are abandoned now; the reports get their time below.
    Threader(&stepSlot_, &stepLock_).RequestStop();
    // This waits up to windDownMs_ for the post thread to work through to the stop job and leave
    // its slot. If it has not left by then, abandon_ tells it to drop what is still queued.
    if (!Threader::WaitForSlot(&postSlot_, &postLock_, whileWaiting, windDownMs_)) {
        Logger::ErrorLog("Seed reports still queued at close are dropped");
        abandon_ = true;
    }
    // The post thread is stopped first, then the step thread; each is waited for only if it
    // actually started.
    StopWorker(&postSlot_, &postLock_, postStarted_, whileWaiting);
    StopWorker(&stepSlot_, &stepLock_, stepsStarted_, whileWaiting);
}

void SeedReporter::EndReporting(const std::function<void()>& whileWaiting)
{
    PushStop();
    StopThreads(whileWaiting);
}

bool SeedReporter::IsPostThreadRunning() const
{
    wxCriticalSectionLocker locker(postLock_);
    return postSlot_ != nullptr;
}

int SeedReporter::PendingSteps() const
{
    wxCriticalSectionLocker locker(stepLock_);
    return stepSlot_ ? static_cast<SeedStepThread*>(stepSlot_)->Outstanding() : 0;
}

void SeedReporter::StopWorker(Thread** slot, wxCriticalSection* lock, bool started,
                              const std::function<void()>& whileWaiting)
{
    // Threader::Stop runs whether or not the worker started, so an unstarted slot is still
    // handled.
    Threader(slot, lock).Stop(whileWaiting);
    if (!started)
        return;
    // A worker that already left its loop is not alive any more, but its destructor may still
    // be on its way to the slot; the lock and slot must outlive it.
    Threader::WaitForSlot(slot, lock, whileWaiting);
}
