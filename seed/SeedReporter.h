#pragma once

#include "seed/CCryptoAPIHelper.h"
#include "seed/SeedJobQueue.h"
#include "seed/SeedSteps.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class GameConfig;
class Status;
class Thread;
class TimeChecker;

// The reporting side of the download window: it owns the seed job queue, the post thread, the
// collector key and the progress gate, and is called by the window at fixed moments. Key
// requests and report steps run on a thread of their own, in the order of the records, so a
// slow or dead collector never blocks the window. Every call is made on the GUI thread.
class SeedReporter
{
  public:
    // config must outlive the reporter; window is the owner of the workers (the download window).
    SeedReporter(const GameConfig& config, wxEvtHandler* window, const std::string& collectorKey,
                 const std::string& caBundle = std::string());
    ~SeedReporter();
    SeedReporter(const SeedReporter&) = delete;
    SeedReporter& operator=(const SeedReporter&) = delete;

    // Set-up, first half: creates and starts the post thread from the installer values.
    void SetUpReporting();
    // Set-up, second half: imports the collector key and finds the key URL.
    void SetUpCollectorKey();

    // The user started a download: registration and start reports.
    void OnDownloadRequested();
    // Every file was downloaded.
    void OnDownloadComplete();
    // Every status record that reaches the window, after the window has shown it.
    void OnStatus(const Status& record);
    // A download is started: the old status key no longer counts.
    void ClearStatusKey();

    // Queues the stop job behind every report already queued.
    void PushStop();
    // Stops the post thread (after PushStop) and the step thread; returns once both are gone.
    // Queued reports get the wind-down time (kWindDownMs unless set) to go out; then the post in flight is cut and the rest is
    // dropped (and logged), so a silent collector never holds up the close. whileWaiting runs
    // between two looks at the threads (see Threader::Stop).
    void StopThreads(const std::function<void()>& whileWaiting = {});
    // PushStop, then StopThreads.
    void EndReporting(const std::function<void()>& whileWaiting = {});

    static const long kWindDownMs = 3000;
    // Tests shorten the waits so that a case against a silent collector does not sit them out:
    // the wind-down, and (before the set-up) the phase time-out of every key request and report.
    void SetWindDownMs(long ms) { windDownMs_ = ms; }
    long WindDownMs() const { return windDownMs_; }
    void SetPostPhaseTimeoutMs(long ms) { postPhaseMs_ = ms; }

    SeedJobQueue& Queue() { return queue_; }
    // Key requests and report steps not yet done.
    int PendingSteps() const;
    bool IsPostThreadRunning() const;
    const CCryptoAPIHelper& CollectorKeyHelper() const { return crypto_; }
    const std::vector<uint8_t>& CollectorKeyBlob() const { return keyBlob_; }

  private:
    void RunStep(int task);
    static void StopWorker(Thread** slot, wxCriticalSection* lock, bool started,
                           const std::function<void()>& whileWaiting);

    const GameConfig& config_;
    wxEvtHandler* window_;
    std::string collectorKey_;
    std::string caBundle_;

    SeedJobQueue queue_;
    Thread* postSlot_ = nullptr;
    mutable wxCriticalSection postLock_;
    bool postStarted_ = false;
    std::atomic<bool> abandon_{false};
    CCryptoAPIHelper crypto_;
    std::vector<uint8_t> keyBlob_;
    std::unique_ptr<TimeChecker> progressGate_;

    SeedSteps steps_;
    Thread* stepSlot_ = nullptr;
    mutable wxCriticalSection stepLock_;
    bool stepsStarted_ = false;
    bool ended_ = false;
    long windDownMs_ = kWindDownMs;
    long postPhaseMs_ = 0; // 0: PostHTTP's own
};
