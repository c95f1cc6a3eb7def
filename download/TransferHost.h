#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <mutex>

class CURLer;
class DownloadItem;
class SpeedLimiter;
struct TransferLimits;

// What a transfer of one file needs from the worker that runs it.
class TransferHost
{
  public:
    virtual ~TransferHost() = default;

    virtual CURLer& Curler() = 0;
    virtual CURLM* Multi() = 0;
    virtual SpeedLimiter& Limiter() = 0;
    virtual const TransferLimits& Limits() const = 0;
    // Guards the items' accounts against the hooks, which read them on the GUI thread.
    virtual std::mutex& ItemsMutex() = 0;

    virtual bool PauseWanted() const = 0;
    // How many times the player paused the job so far: a connection that failed across one is
    // no failed attempt (a server drops a connection held for long).
    virtual uint64_t Pauses() const = 0;
    // Throws stop_error once a stop was asked.
    virtual void CheckStop() = 0;
    // False when the network is down.
    virtual bool Probe() = 0;
    virtual void SendProgress() = 0;
    // Called while bytes arrive: keeps the resume record current.
    virtual void Tick() = 0;
    // A write that reached the disk only in part: the worker tells a full disk from other causes.
    virtual void WriteFailed(DownloadItem* item) = 0;
    // The server told another size for the file; false when it cannot be taken (too big for the
    // disk: the job then ends with a full disk).
    virtual bool AdoptSize(DownloadItem* item, uint64_t size) = 0;
    // False, with the job marked to end on a full disk, when size cannot be held.
    virtual bool FitsOnDisk(DownloadItem* item, uint64_t size) = 0;
    // True when the file is complete and correct; restarts it when it cannot be.
    virtual bool FinishFile(DownloadItem* item) = 0;
};

// How one attempt at a file ended.
enum class AttemptOutcome { kComplete, kFailed, kInterrupted };
