#pragma once

#include "download/Thread.h"
#include "download/TransferLimits.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CURLer;
class DownloadItem;
class Games;
class SpeedLimiter;
class Status;
class TimeChecker;

// Fetches the controller's items in order, each as one range transfer appended to the file on
// disk, or, for a big file from a server that answers ranges, as segments over several
// connections; with three attempts per file and a connectivity probe against the configuration
// URL.
class DownloadThread : public Thread
{
  public:
    DownloadThread(const Games* game, std::vector<DownloadItem*>* items, wxEvtHandler* target, Thread** slot,
                   wxCriticalSection* lock);
    ~DownloadThread() override;

    // Before the worker runs: the bounds of its transfers, its probe and its stall rule.
    void SetLimits(const TransferLimits& limits);
    // Most connections one file is fetched over at once.
    static constexpr int kMaxConnections = 4;
    // A file is split over several connections only with at least this much left to fetch.
    static constexpr uint64_t kSegmentThreshold = 32ull * 1024 * 1024;
    // Before the worker runs: how many connections a big file may use (1 keeps one per file).
    void SetConnections(int connections);
    // Length of one segment of a file fetched over several connections; shorter near the end,
    // so the connections finish together.
    static constexpr uint64_t kSegmentBytes = 16ull * 1024 * 1024;
    static constexpr uint64_t kSmallestSegment = 1024ull * 1024;
    // Before the worker runs: the player's speed cap, shared with whoever changes it.
    void SetSpeedLimiter(std::shared_ptr<SpeedLimiter> limiter);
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
    struct Connection;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* context);
    size_t OnData(const char* data, size_t count);
    bool AcceptResponse(DownloadItem* item);
    // A range answer whose total is not the expected size: the server's file changed.
    bool TakeChangedSize(DownloadItem* item, uint64_t total, const wxString& answered, uint64_t start);

    // A file with much left, or with segments on disk, from a server not yet seen to refuse
    // ranges.
    bool UseSegments(const DownloadItem* item) const;
    // One attempt over up to maxConnections_ connections: true when the file is complete and
    // correct.
    bool TransferSegments(DownloadItem* item, uint64_t timeStamp);
    // The first range that is neither on disk nor asked for; false when none is left.
    bool NextSegment(const DownloadItem* item, uint64_t& start, uint64_t& end) const;
    std::unique_ptr<Connection> OpenConnection(DownloadItem* item, uint64_t timeStamp, uint64_t start,
                                               uint64_t end);
    static size_t SegmentCallback(char* data, size_t size, size_t count, void* context);
    size_t OnSegmentData(Connection* connection, const char* data, size_t count);
    bool AcceptSegment(Connection* connection);
    // The whole file came back instead of a range: it continues on this connection from 0.
    bool TakeWholeFile(Connection* connection, const wxString& answered);
    int SyncSegmentsPause();

    // True when the item needs no transfer; otherwise the file on disk is ready to append to.
    bool PrepareItem(DownloadItem* item);
    // One attempt: true when the file is complete and correct.
    bool RunTransfer(DownloadItem* item, uint64_t timeStamp);
    bool Transfer(DownloadItem* item, uint64_t timeStamp);
    bool FinishFile(DownloadItem* item);
    bool Probe();
    void RestartItem(DownloadItem* item);
    // Holds the transfer while the player pauses or the speed cap is in debt. Returns how long
    // the next wait may last.
    int SyncTransferPause();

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
    void SendProgress();
    void CloseAll();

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

    // Orders the worker's records against the pause record of the hooks: once record 10 is
    // queued, nothing else of the worker is queued until the resume.
    std::mutex gateMutex_;
    std::condition_variable gateCv_;
    bool stopWanted_ = false;

    TransferLimits limits_;
    std::shared_ptr<SpeedLimiter> limiter_;
    int maxConnections_ = kMaxConnections;

    // Worker thread only.
    bool transferPaused_ = false;
    uint64_t rangeStart_ = 0;
    bool rangeAsked_ = true;
    bool ifRangeSent_ = false;
    bool responseChecked_ = false;
    bool responseAccepted_ = false;
    // Set when the server sent more than the file's size; the surplus is never written.
    bool overflowed_ = false;
    // The connections of the current item's segments.
    std::vector<std::unique_ptr<Connection>> active_;
    // A range answer of the current item was a valid 206: more connections may follow.
    bool rangesProven_ = false;
    // The server answered a range with the whole file: the item goes on over one connection.
    bool segmentsRefused_ = false;
};
