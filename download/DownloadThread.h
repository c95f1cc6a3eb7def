#pragma once

#include "download/ResumerInfo.h"
#include "download/SegmentedTransfer.h"
#include "download/Thread.h"
#include "download/TransferHost.h"
#include "download/TransferLimits.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CURLer;
class DownloadItem;
class RecordKeeper;
class Games;
class SpeedLimiter;
class Status;
class TimeChecker;

// Fetches the controller's items in order, each as one range transfer written at the file's
// head, or, for a big file from a server that answers ranges, as segments over several
// connections; with three attempts per file and a connectivity probe against the configuration
// URL. Keeps the resume record current while it runs.
class DownloadThread : public Thread, private TransferHost
{
  public:
    DownloadThread(const Games* game, std::vector<DownloadItem*>* items, wxEvtHandler* target, Thread** slot,
                   wxCriticalSection* lock);
    ~DownloadThread() override;

    // Before the worker runs: the bounds of its transfers, its probe and its stall rule.
    void SetLimits(const TransferLimits& limits);
    // Most connections one file is fetched over at once.
    static constexpr int kMaxConnections = SegmentedTransfer::kMaxConnections;
    // A file is split over several connections only with at least this much left to fetch.
    static constexpr uint64_t kSegmentThreshold = 32ull * 1024 * 1024;
    // Before the worker runs: how many connections a big file may use (1 keeps one per file).
    void SetConnections(int connections);
    static constexpr uint64_t kSegmentBytes = SegmentedTransfer::kSegmentBytes;
    static constexpr uint64_t kSmallestSegment = SegmentedTransfer::kSmallestSegment;
    // Before the worker runs: the player's speed cap, shared with whoever changes it.
    void SetSpeedLimiter(std::shared_ptr<SpeedLimiter> limiter);
    // Before the worker runs: the record it keeps current at path, saved when it starts, at every
    // file boundary, every kCheckpointMs while bytes arrive and when it ends; never claiming a
    // byte not yet flushed to disk.
    void SetResumeRecord(const ResumerInfo& record, const wxString& path);
    static constexpr int kCheckpointMs = 3000;
    static constexpr uint64_t kCheckpointBytes = 64ull * 1024 * 1024;
    // Runs f while the worker cannot change the items' counters, so the controller can record
    // them while the worker still runs.
    void WithItemsLocked(const std::function<void()>& f);

    // Run on the GUI thread. On this platform a paused worker stops only at its next loop turn,
    // so the hooks touch no transfer handle: they leave a request the worker carries out, and
    // wake its wait so it does so at once. The thread may leave its pause before OnResume runs.
    bool OnPause() override;
    bool OnResume() override;
    bool OnStop() override;

  protected:
    ExitCode Entry() override;

  private:
    // TransferHost
    CURLer& Curler() override { return *curler_; }
    CURLM* Multi() override { return multi_; }
    SpeedLimiter& Limiter() override { return *limiter_; }
    const TransferLimits& Limits() const override { return limits_; }
    std::mutex& ItemsMutex() override { return itemsMutex_; }
    bool PauseWanted() const override { return pauseWanted_.load(); }
    uint64_t Pauses() const override { return pauses_.load(); }
    void CheckStop() override;
    bool Probe() override;
    void SendProgress() override;
    void Tick() override;
    void WriteFailed(DownloadItem* item) override;
    bool AdoptSize(DownloadItem* item, uint64_t size) override;
    bool FinishFile(DownloadItem* item) override;
    bool FitsOnDisk(DownloadItem* item, uint64_t size) override;

    // A file with much left, or with segments on disk, from a server not yet seen to refuse
    // ranges.
    bool UseSegments(const DownloadItem* item) const;

    // True when the item needs no transfer; otherwise the file on disk agrees with its accounts.
    bool PrepareItem(DownloadItem* item);
    // One attempt.
    AttemptOutcome RunTransfer(DownloadItem* item, uint64_t timeStamp);
    AttemptOutcome Transfer(DownloadItem* item, uint64_t timeStamp);
    void RestartItem(DownloadItem* item);

    // Hands the item's open file over to be flushed; the record follows.
    void Checkpoint(DownloadItem* item);
    // Saves the record from the items' flushed claims. makeRoom (worker thread only, once the
    // job ends on a full disk): cut the current file's tail to make room for the record.
    void SaveRecord(bool makeRoom = false);
    // A resume record is a few kilobytes; this leaves room for it and its temporary copy.
    static constexpr uint64_t kRecordRoomBytes = 256 * 1024;
    static constexpr int kRecordRoomCuts = 4;
    // Cuts kRecordRoomBytes off the current file's end; false when there is nothing to cut.
    bool CutCurrentForRecord();
    // True once a stop was asked; a pause takes effect inside, so this may wait for the resume.
    bool StopRequested();
    // Moves the sums of the other items past the item the worker leaves.
    void SetCurrent(DownloadItem* item);
    Status BuildRecord(bool fromWorker);
    // A record of the worker waits while a pause is acknowledged; a progress record is dropped.
    void Send(int id, int32_t code, const wxString& message = wxString(), bool fromWorker = true,
              bool progress = false);
    // With gateMutex_ held.
    void Emit(int id, int32_t code, const wxString& message, bool fromWorker);
    // Ends the job: the files flushed and closed, the record saved.
    void CloseAll();
    void CloseFiles();
    // Returns once every handed-over file is flushed and the record says so.
    void KeepRecord();

    const Games* game_;
    std::vector<DownloadItem*>* items_;
    std::shared_ptr<CURLer> curler_;
    CURLM* multi_ = nullptr;
    std::shared_ptr<TimeChecker> progressGate_;

    // Guards current_ and the items' counters against the hooks, which read them to build
    // their records while the worker may still be writing.
    std::mutex itemsMutex_;
    DownloadItem* current_ = nullptr;
    // Sizes and bytes on disk of every item but current_: only the current item changes while
    // the worker runs, so a record costs the same however many files the job has.
    uint64_t otherSize_ = 0;
    uint64_t otherDone_ = 0;
    std::atomic<uint64_t> lastSpeed_{0};
    std::atomic<bool> pauseWanted_{false};
    std::atomic<uint64_t> pauses_{0};

    // Orders the worker's records against the pause record of the hooks: once record 10 is
    // queued, nothing else of the worker is queued until the resume.
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool stopWanted_ = false;

    TransferLimits limits_;
    std::shared_ptr<SpeedLimiter> limiter_;
    int maxConnections_ = kMaxConnections;

    // The record the worker keeps; worker thread only once it runs.
    bool recording_ = false;
    ResumerInfo record_;
    wxString recordPath_;
    std::chrono::steady_clock::time_point lastCheckpoint_;
    // Bytes the current file had at its last hand-over.
    uint64_t checkpointHave_ = 0;
    bool recordFailed_ = false;
    bool recordWarned_ = false;
    std::unique_ptr<RecordKeeper> keeper_;

    // Worker thread only.
    // A write failed for want of space, or a size the disk cannot hold was announced.
    bool diskFull_ = false;
    SegmentedTransfer::Proof proof_;
    SegmentedTransfer* segmented_ = nullptr;
};
