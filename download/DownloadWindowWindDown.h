#pragma once

#include <wx/string.h>

class DownloadWindowJob;
class DownloadWindowRecordQueue;
class KeptDownload;
class SeedReporter;

// How the controller's job ends: the workers and the reports wind down side by side while the
// window keeps repainting, and what a rerun needs is kept or removed with it.
class DownloadWindowWindDown
{
  public:
    DownloadWindowWindDown(DownloadWindowJob& job, SeedReporter& reporter, KeptDownload& kept,
                           DownloadWindowRecordQueue& records)
        : job_(job), reporter_(reporter), kept_(kept), records_(records)
    {
    }
    DownloadWindowWindDown(const DownloadWindowWindDown&) = delete;
    DownloadWindowWindDown& operator=(const DownloadWindowWindDown&) = delete;

    // keepAlive: the window's loop turns while it waits (not from the destructor). Does nothing
    // while a wind-down already runs.
    void StopWorkers(bool keepAlive = true);
    bool IsRunning() const { return running_; }
    // The download is kept for a rerun: the record and the continue shortcut are on disk before
    // anything waits for a worker or the collector; then the record says what the workers left.
    // arguments: the program's own, for the shortcut.
    void Keep(const wxString& arguments);
    // Nothing is kept: the record, its shortcut and the downloaded files in installFolder go.
    void Discard(const wxString& installFolder);
    // The job is over with nothing to keep or delete (installed, or never started).
    void Forget();

  private:
    void SaveRecord();

    DownloadWindowJob& job_;
    SeedReporter& reporter_;
    KeptDownload& kept_;
    DownloadWindowRecordQueue& records_;
    bool running_ = false;
};
