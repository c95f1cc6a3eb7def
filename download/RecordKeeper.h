#pragma once

#include "download/PartFile.h"
#include "platform/PositionalFile.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <wx/string.h>
#include <mutex>
#include <optional>
#include <thread>

// Flushes game files and saves the resume record on a thread of its own, so a download never
// waits for the disk, while the record claims only bytes a flush has reached.
class RecordKeeper
{
  public:
    // save writes the record from the files' flushed claims; it runs on the keeper's thread after
    // every batch of flushes. itemsMutex guards the claims against their readers.
    RecordKeeper(std::mutex& itemsMutex, std::function<void()> save);
    ~RecordKeeper();
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    // Flushes part's file, once every write of claim was made, then makes claim its flushed one.
    // The file is opened only for the flush, so a job holds no more files than it writes.
    void Post(PartFile* part, const PartFile::Claim& claim);
    // Returns once everything posted is flushed and the record saved.
    void Drain();

  private:
    struct Flush
    {
        PartFile* part;
        wxString path;
        std::optional<FileIdentity> identity;
        PartFile::Claim claim;
    };
    void Run();

    std::mutex& itemsMutex_;
    std::function<void()> save_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Flush> pending_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;
};
