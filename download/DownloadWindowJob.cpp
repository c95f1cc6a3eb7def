/*
 * Owns the items of one download and drives its two workers, the download and the extraction,
 * through their slots. A worker is created with the addresses of its slot and of lock_, stored in
 * the slot, and started by a Threader over that same slot and lock. Pause, Resume, RequestStop and
 * WaitForStop each build a fresh Threader per slot, so the slots and lock_ are the state these
 * calls share. BuildItems must come before StartDownload, because the download worker is handed
 * the address of items_.
 */
#include "download/DownloadWindowJob.h"

#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/ResumerInfo.h"
#include "download/SpeedLimiter.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"

#include <wx/filename.h>

#include <utility>

DownloadWindowJob::DownloadWindowJob(wxEvtHandler* target) : target_(target) {}

DownloadWindowJob::~DownloadWindowJob()
{
    // Stop first, then wait, then delete: a worker still running could otherwise touch items that
    // are already deleted. An empty function is passed as whileWaiting.
    RequestStop();
    WaitForStop({});
    ClearItems();
}

// The items are owned as raw pointers; the vector is emptied so that a later BuildItems or the
// destructor never deletes them a second time.
void DownloadWindowJob::ClearItems()
{
    for (DownloadItem* item : items_)
        delete item;
    items_.clear();
}

uint64_t DownloadWindowJob::BuildItems(const ResumerInfo& record, const std::vector<double>& sizes)
{
    // Earlier items are deleted here, so any pointers taken from Items() before this call are no
    // longer valid.
    ClearItems();
    uint64_t needed = 0;
    for (size_t i = 0; i < record.files.size(); ++i) {
        const ResumeFile& file = record.files[i];
        auto* item = new DownloadItem;
        item->group = file.group;
        item->id = file.id;
        item->path = file.path;
        item->url = file.url;
        item->useTimestamp = file.useTimestamp;
        item->sha256 = file.sha256;
        // When sizes is shorter than the record, the missing sizes go in as -1. For example, three
        // files with two sizes give the third file -1.
        item->SetAnnouncedSize(i < sizes.size() ? sizes[i] : -1, file.hash);
        item->TakeRecord(file);
        // This is summed after TakeRecord has applied the file's record, so the total follows what
        // that record holds.
        needed += item->BytesToFetch();
        // An item with an empty path gets no folder; wxPATH_MKDIR_FULL creates every missing
        // parent folder.
        if (!item->path.empty())
            wxFileName::Mkdir(wxFileName(item->path).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        items_.push_back(item);
    }
    return needed;
}

void DownloadWindowJob::StartDownload(const Games* profile, const ResumerInfo& record,
                                      const wxString& recordPath, int connections,
                                      std::shared_ptr<SpeedLimiter> limiter)
{
    // The worker keeps the addresses of items_ and of the slot, which is why the destructor waits
    // for it before it clears the items.
    auto* worker = new DownloadThread(profile, &items_, target_, &downloadSlot_, &lock_);
    worker->SetConnections(connections);
    worker->SetSpeedLimiter(std::move(limiter));
    worker->SetResumeRecord(record, recordPath);
    // The slot is filled before Start, because the Threader reaches the worker only through the
    // slot.
    downloadSlot_ = worker;
    Threader(&downloadSlot_, &lock_).Start();
}

void DownloadWindowJob::StartExtraction(const std::vector<wxString>& archives, const wxString& text,
                                        const std::vector<wxString>& keepWhenDamaged,
                                        std::shared_ptr<ExtractedEntries> listed,
                                        const std::vector<wxString>& only)
{
    auto* worker = new UncompressThread(archives, target_, &extractionSlot_, &lock_, text);
    worker->KeepWhenDamaged(keepWhenDamaged);
    worker->ListEntriesInto(std::move(listed));
    worker->ExtractOnly(only);
    extractionSlot_ = worker;
    Threader(&extractionSlot_, &lock_).Start();
}

void DownloadWindowJob::Pause()
{
    Threader(&downloadSlot_, &lock_).Pause();
    Threader(&extractionSlot_, &lock_).Pause();
}

void DownloadWindowJob::Resume()
{
    Threader(&downloadSlot_, &lock_).Resume();
    Threader(&extractionSlot_, &lock_).Resume();
}

void DownloadWindowJob::RequestStop()
{
    Threader(&downloadSlot_, &lock_).RequestStop();
    Threader(&extractionSlot_, &lock_).RequestStop();
}

void DownloadWindowJob::WaitForStop(const std::function<void()>& whileWaiting)
{
    Threader::WaitForSlot(&downloadSlot_, &lock_, whileWaiting);
    Threader::WaitForSlot(&extractionSlot_, &lock_, whileWaiting);
}

void DownloadWindowJob::WithItemsLocked(const std::function<void()>& f)
{
    // A worker that still runs (held by a pause) may be writing: read its counters under its lock.
    wxCriticalSectionLocker locker(lock_);
    // The cast yields null when the slot is empty or holds another kind of Thread; f then runs
    // under the job's lock alone.
    if (auto* worker = dynamic_cast<DownloadThread*>(downloadSlot_))
        worker->WithItemsLocked(f);
    else
        f();
}
