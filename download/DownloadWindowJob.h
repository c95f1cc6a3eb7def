#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class DownloadItem;
class ExtractedEntries;
class Games;
class ResumerInfo;
class SpeedLimiter;
class Thread;
class wxEvtHandler;

// The job of a download window: the items of the current download, the download and the
// extraction worker in their slots, and the lock both slots share. The workers report to the
// window through its event queue; everything here runs on the GUI thread.
class DownloadWindowJob
{
  public:
    explicit DownloadWindowJob(wxEvtHandler* target);
    // The workers must be stopped before: they hold pointers to the items and to the window.
    ~DownloadWindowJob();
    DownloadWindowJob(const DownloadWindowJob&) = delete;
    DownloadWindowJob& operator=(const DownloadWindowJob&) = delete;

    const std::vector<DownloadItem*>& Items() const { return items_; }
    // One item per file of the record, with the announced sizes in record order (negative: not
    // known); the items' folders are made. Returns the bytes still to fetch.
    uint64_t BuildItems(const ResumerInfo& record, const std::vector<double>& sizes);

    void StartDownload(const Games* profile, const ResumerInfo& record, const wxString& recordPath,
                       int connections, std::shared_ptr<SpeedLimiter> limiter);
    // listed: where the worker adds what it writes; only: the paths to extract (all when empty).
    void StartExtraction(const std::vector<wxString>& archives, const wxString& text,
                         const std::vector<wxString>& keepWhenDamaged,
                         std::shared_ptr<ExtractedEntries> listed, const std::vector<wxString>& only = {});
    void Pause();
    void Resume();
    // Tells both workers to end and returns at once.
    void RequestStop();
    // Waits until both have ended; whileWaiting runs between two looks.
    void WaitForStop(const std::function<void()>& whileWaiting);
    // Runs f while no worker writes the items' counters.
    void WithItemsLocked(const std::function<void()>& f);

  private:
    void ClearItems();

    wxEvtHandler* target_;
    std::vector<DownloadItem*> items_;
    Thread* downloadSlot_ = nullptr;
    Thread* extractionSlot_ = nullptr;
    wxCriticalSection lock_;
};
