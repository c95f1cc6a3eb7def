#include "download/DownloadThread.h"

#include "Pindle/log/logger"
#include "app/Games.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/Errors.h"
#include "download/RecordKeeper.h"
#include "download/SingleTransfer.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/TimeChecker.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace {

const int32_t kProgressIntervalMs = 200;
const int kAttemptsPerFile = 3;
const int kProbeAttempts = 3;
const char* const kUnexpectedKey = "E_UNEXPECTED";
const char* const kDiskFullKey = "E_DISKFULL";
const char* const kTimestampOn = "true";
const char* const kRecordNotSavedText = "Fail to record resume information";

// The worker's turn at one item: its file is open and its transfer handle alive only for that
// long, so a job of any number of files holds one file and one receive buffer at a time. When
// the turn ends, the file is handed over to be flushed and recorded.
class ItemTurn
{
  public:
    ItemTurn(DownloadItem* item, std::mutex& itemsMutex, std::function<void()> leaving)
        : item_(item), itemsMutex_(itemsMutex), leaving_(std::move(leaving))
    {
        item_->Open();
    }
    ~ItemTurn()
    {
        leaving_();
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item_->Close();
        CURLer::CleanupTransfer(&item_->transfer);
    }
    ItemTurn(const ItemTurn&) = delete;
    ItemTurn& operator=(const ItemTurn&) = delete;

  private:
    DownloadItem* item_;
    std::mutex& itemsMutex_;
    std::function<void()> leaving_;
};

// What an item adds to the job's total size.
uint64_t CountedSize(const DownloadItem* item)
{
    return item->sizeKnown ? item->size : item->Done();
}

} // namespace

DownloadThread::DownloadThread(const Games* game, std::vector<DownloadItem*>* items, wxEvtHandler* target,
                               Thread** slot, wxCriticalSection* lock)
    : Thread(slot, lock, target), game_(game), items_(items), curler_(std::make_shared<CURLer>()),
      progressGate_(std::make_shared<TimeChecker>(kProgressIntervalMs)),
      limiter_(std::make_shared<SpeedLimiter>())
{
    multi_ = curler_->InitMulti();
    keeper_ = std::make_unique<RecordKeeper>(itemsMutex_, [this] { SaveRecord(); });
    if (!items_)
        return;
    for (const DownloadItem* item : *items_) {
        otherSize_ += CountedSize(item);
        otherDone_ += item->Have();
    }
    if (!items_->empty())
        SetCurrent(items_->front());
}

DownloadThread::~DownloadThread()
{
    // The keeper's last save comes before the slot is free: the window removes the record only
    // once the worker has left it.
    keeper_.reset();
    ReleaseSlot([this] { CURLer::CleanupMulti(&multi_); });
}

void DownloadThread::SetLimits(const TransferLimits& limits)
{
    limits_ = limits;
    curler_ = std::make_shared<CURLer>(limits);
}

void DownloadThread::SetConnections(int connections)
{
    maxConnections_ = std::max(1, std::min(connections, kMaxConnections));
}

void DownloadThread::SetSpeedLimiter(std::shared_ptr<SpeedLimiter> limiter)
{
    if (limiter)
        limiter_ = std::move(limiter);
}

void DownloadThread::SetResumeRecord(const ResumerInfo& record, const wxString& path)
{
    record_ = record;
    recordPath_ = path;
    recording_ = !path.empty();
}

void DownloadThread::WithItemsLocked(const std::function<void()>& f)
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    f();
}

bool DownloadThread::StopRequested()
{
    return TestDestroy();
}

void DownloadThread::CheckStop()
{
    if (StopRequested())
        throw stop_error();
}

wxThread::ExitCode DownloadThread::Entry()
{
    const auto fail = [this](const char* key) {
        Send(ID_DOWNLOAD_STATUS, STATUS_ERROR, key);
        CloseAll();
        Send(ID_DOWNLOAD_ENDED, STATUS_ENDED);
    };
    bool complete = false;
    try {
        // A record exists from the start, so a crash before the first file boundary still
        // leaves one that says what the run began from.
        SaveRecord();
        lastCheckpoint_ = std::chrono::steady_clock::now();
        for (DownloadItem* item : *items_) {
            CheckStop();
            SetCurrent(item);
            {
                const ItemTurn turn(item, itemsMutex_, [this, item] { Checkpoint(item); });
                if (PrepareItem(item))
                    continue;
                Send(ID_DOWNLOAD_STATUS, item->Have() > 0 ? STATUS_FILE_RESUME : STATUS_FILE_START);
                const uint64_t timeStamp =
                    item->useTimestamp == kTimestampOn ? static_cast<uint64_t>(std::time(nullptr)) : 0;
                AttemptOutcome outcome = AttemptOutcome::kFailed;
                // A reconnect after the player's pause is no failed attempt.
                for (int failed = 0; failed < kAttemptsPerFile;) {
                    outcome = RunTransfer(item, timeStamp);
                    if (outcome == AttemptOutcome::kComplete)
                        break;
                    if (outcome == AttemptOutcome::kFailed)
                        ++failed;
                }
                if (outcome != AttemptOutcome::kComplete)
                    throw unexpected_error();
            }
            Send(ID_DOWNLOAD_STATUS, STATUS_FILE_DONE, item->url);
        }
        // The player waits for the download, not for the disk: the last flush runs while the
        // archives are extracted. The record stays this worker's until it ends, and the window
        // removes it only after that.
        CloseFiles();
        Send(ID_DOWNLOAD_COMPLETE, 0);
        complete = true;
    } catch (const stop_error&) {
        CloseAll();
        Send(ID_DOWNLOAD_ENDED, STATUS_ENDED);
    } catch (const disk_full_error&) {
        fail(kDiskFullKey);
    } catch (const unexpected_error&) {
        fail(kUnexpectedKey);
    } catch (const std::exception& e) {
        // Nothing may leave the worker; anything else ends the job like a failed file.
        Logger::ErrorLog(e.what());
        fail(kUnexpectedKey);
    }
    if (complete)
        KeepRecord();
    return 0;
}

bool DownloadThread::PrepareItem(DownloadItem* item)
{
    if (!item->restartReason.empty()) {
        if (item->Have() > 0)
            Logger::ErrorLog(item->restartReason + ", restart file : " + item->url);
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->restartReason.clear();
        item->validator.clear();
        item->Restart();
    }
    if (!item->part.IsOpen())
        return item->sizeKnown && item->Done() >= item->size;

    const int64_t onDisk = item->part.Length();
    const uint64_t reach = item->part.Reach();
    if (onDisk >= 0 && static_cast<uint64_t>(onDisk) > reach)
        // The record is saved every few seconds, so a crash leaves bytes it does not claim: no
        // fault, the record's bytes are good.
        Logger::WarnLog(wxString::Format("File on disk longer than recorded, cut to %llu bytes : %s",
                                         static_cast<unsigned long long>(reach), item->path));
    else if (onDisk >= 0 && static_cast<uint64_t>(onDisk) < reach)
        Logger::ErrorLog(wxString::Format("File on disk shorter than recorded, keep %lld bytes : %s",
                                          static_cast<long long>(onDisk), item->path));
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        if (!item->part.Reconcile()) {
            Logger::ErrorLog(wxString::Format("Unexpected size on disk, restart file : %s", item->path));
            item->Restart();
            return false;
        }
    }
    if (item->sizeKnown && item->Done() > item->size) {
        Logger::ErrorLog(wxString::Format("File on disk exceeds its size, restart file : %s", item->path));
        RestartItem(item);
        return false;
    }
    if (!item->sizeKnown) {
        // Without a size there is nothing to check a tail against: fetch the file whole.
        if (item->Have() > 0 || !item->StartDigest())
            RestartItem(item);
        return false;
    }
    // Reading a large file back can take long; a stop or pause is seen between two blocks.
    const auto cancelled = [this] { return StopRequested(); };
    if (item->Done() == item->size) {
        if (!item->ExpectsDigest() || (item->StartDigest(cancelled) && item->DigestMatches()))
            return true;
        CheckStop();
        Logger::ErrorLog("Digest mismatch of file : " + item->url);
        RestartItem(item);
        return false;
    }
    if (!item->StartDigest(cancelled)) {
        CheckStop();
        RestartItem(item);
    }
    return false;
}

void DownloadThread::RestartItem(DownloadItem* item)
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->Restart();
}

AttemptOutcome DownloadThread::RunTransfer(DownloadItem* item, uint64_t timeStamp)
{
    AttemptOutcome outcome = AttemptOutcome::kFailed;
    try {
        outcome = Transfer(item, timeStamp);
    } catch (const std::runtime_error& e) {
        Logger::ErrorLog(e.what());
        return AttemptOutcome::kFailed;
    }
    if (diskFull_)
        throw disk_full_error();
    if (outcome != AttemptOutcome::kFailed)
        return outcome;
    if (!Probe())
        throw unexpected_error();
    return outcome;
}

AttemptOutcome DownloadThread::Transfer(DownloadItem* item, uint64_t timeStamp)
{
    // An attempt can fail after its last byte arrived (a server announcing more than it sends).
    // Nothing is left to ask for then, and a range that starts at the end would be refused.
    if (item->sizeKnown && item->Done() >= item->size)
        return FinishFile(item) ? AttemptOutcome::kComplete : AttemptOutcome::kFailed;
    if (UseSegments(item)) {
        SegmentedTransfer segmented(*this, item, timeStamp, maxConnections_, proof_);
        struct Current
        {
            SegmentedTransfer*& slot;
            ~Current() { slot = nullptr; }
        } current{segmented_};
        segmented_ = &segmented;
        return segmented.Run();
    }
    SingleTransfer single(*this, item, timeStamp, proof_);
    const AttemptOutcome outcome = single.Run();
    if (item->transfer)
        lastSpeed_ = curler_->GetSpeed(item->transfer);
    return outcome;
}

bool DownloadThread::UseSegments(const DownloadItem* item) const
{
    if (!item->sizeKnown || proof_.segmentsRefused || item->Done() >= item->size)
        return false;
    // Bytes on disk beyond the head are filled around by segments.
    if (!item->Segments().empty())
        return true;
    return maxConnections_ > 1 && item->size - item->Done() >= kSegmentThreshold;
}

bool DownloadThread::FinishFile(DownloadItem* item)
{
    if (item->sizeKnown && item->Done() != item->size) {
        // A short answer is continued by the next attempt; a longer one cannot be trusted.
        if (item->Done() > item->size) {
            Logger::ErrorLog("More bytes than announced, restart file : " + item->url);
            RestartItem(item);
        }
        return false;
    }
    if (item->ExpectsDigest() && !item->DigestMatches()) {
        Logger::ErrorLog("Digest mismatch of file : " + item->url);
        RestartItem(item);
        return false;
    }
    if (!item->sizeKnown) {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->size = item->Done();
        item->sizeKnown = true;
    }
    return true;
}

bool DownloadThread::Probe()
{
    CURLer probe(limits_);
    probe.SetCancelCheck([this] { return StopRequested(); });
    std::vector<char> buffer;
    for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
        try {
            probe.FetchToMemory(game_->GetConfigUrl(), buffer);
            break;
        } catch (const std::runtime_error& e) {
            if (StopRequested())
                throw stop_error();
            Logger::ErrorLog(e.what());
            if (attempt + 1 == kProbeAttempts)
                buffer.clear();
        }
    }
    return !buffer.empty();
}

bool DownloadThread::FitsOnDisk(DownloadItem* item, uint64_t size)
{
    // A server may announce any size; the disk must hold it once the file's bytes are gone.
    wxLongLong freeBytes;
    const wxString folder = wxFileName(item->path).GetPath();
    if (wxGetDiskSpace(folder.empty() ? wxString(".") : folder, nullptr, &freeBytes) &&
        size > static_cast<uint64_t>(freeBytes.GetValue()) + item->Have()) {
        Logger::ErrorLog(wxString::Format("Size of http answer too big for the disk (%llu bytes) : %s",
                                          static_cast<unsigned long long>(size), item->url));
        diskFull_ = true;
        return false;
    }
    return true;
}

bool DownloadThread::AdoptSize(DownloadItem* item, uint64_t size)
{
    if (!FitsOnDisk(item, size))
        return false;
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->size = size;
    item->announcedSize = size;
    item->sizeKnown = true;
    return true;
}

void DownloadThread::WriteFailed(DownloadItem* item)
{
    Logger::ErrorLog(
        wxString::Format("fail to write file : %s, last error:%d", item->path, item->part.LastErrorCode()));
    if (item->part.LastError() == PositionalFile::Error::kDiskFull)
        diskFull_ = true;
}

void DownloadThread::Tick()
{
    if (diskFull_)
        throw disk_full_error();
    // A fast download is also handed over every kCheckpointBytes, so the flush at the end of a
    // file, which the job's last record waits for, is short.
    const uint64_t have = current_ ? current_->Have() : 0;
    const bool due =
        std::chrono::steady_clock::now() - lastCheckpoint_ >= std::chrono::milliseconds(kCheckpointMs);
    if (current_ && (due || have >= checkpointHave_ + kCheckpointBytes || have < checkpointHave_))
        Checkpoint(current_);
}

void DownloadThread::Checkpoint(DownloadItem* item)
{
    lastCheckpoint_ = std::chrono::steady_clock::now();
    checkpointHave_ = item ? item->Have() : 0;
    if (!item || !item->part.IsOpen())
        return;
    keeper_->Post(&item->part, item->part.Current());
}

void DownloadThread::SaveRecord(bool makeRoom)
{
    if (!recording_)
        return;
    const auto save = [this] {
        {
            std::lock_guard<std::mutex> guard(itemsMutex_);
            const ResumerInfo::UrlIndex index = record_.IndexByUrl();
            for (const DownloadItem* item : *items_)
                if (ResumeFile* file = record_.FindByUrl(item->url, index))
                    item->UpdateRecord(*file);
        }
        return record_.Save(recordPath_);
    };
    bool saved = save();
    // On a full disk the record must still say what is kept: the tail of the current file makes
    // room for it, and the record stops claiming that tail.
    for (int cut = 0; !saved && makeRoom && diskFull_ && cut < kRecordRoomCuts && CutCurrentForRecord();
         ++cut)
        saved = save();
    // Said once, not every few seconds; the next save tries again. A save in the background may
    // meet the full disk before the job's last save makes room, so only a failure that stays is
    // said.
    if (!saved && (makeRoom || recordFailed_) && !recordWarned_) {
        Logger::WarnLog(kRecordNotSavedText);
        recordWarned_ = true;
    }
    recordFailed_ = !saved;
}

void DownloadThread::SetCurrent(DownloadItem* item)
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    // Sums wrap like the totals they make up.
    if (current_) {
        otherSize_ += CountedSize(current_);
        otherDone_ += current_->Have();
    }
    current_ = item;
    checkpointHave_ = current_->Have();
    otherSize_ -= CountedSize(current_);
    otherDone_ -= current_->Have();
    proof_ = SegmentedTransfer::Proof();
}

Status DownloadThread::BuildRecord(bool fromWorker)
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    if (!current_)
        return Status(otherSize_, otherDone_, 0, 0, 0, wxString(), wxString());
    const uint64_t totalSize = otherSize_ + CountedSize(current_);
    const uint64_t totalDone = otherDone_ + current_->Have();
    // Only the worker may ask a transfer handle; the hooks use the last value it saw.
    uint64_t speed = lastSpeed_.load();
    // Under a cap the transfer's average since its start lags behind a change of the cap.
    const uint64_t capped = limiter_->Limit() != SpeedLimiter::kUnlimited ? limiter_->RecentRate() : 0;
    if (capped != 0) {
        speed = capped;
    } else if (fromWorker && segmented_) {
        speed = segmented_->Speed();
        lastSpeed_ = speed;
    } else if (fromWorker && current_->transfer) {
        speed = curler_->GetSpeed(current_->transfer);
        lastSpeed_ = speed;
    }
    const uint64_t fileSize = current_->sizeKnown ? current_->size : current_->Done();
    return Status(totalSize, totalDone, speed, fileSize, current_->Have(), current_->url, current_->group);
}

void DownloadThread::Send(int id, int32_t code, const wxString& message, bool fromWorker, bool progress)
{
    std::unique_lock<std::mutex> gate(gateMutex_);
    if (fromWorker) {
        if (progress && pauseWanted_.load())
            return;
        gateCv_.wait(gate, [this] { return !pauseWanted_.load() || stopWanted_; });
    }
    Emit(id, code, message, fromWorker);
}

void DownloadThread::Emit(int id, int32_t code, const wxString& message, bool fromWorker)
{
    Status record = BuildRecord(fromWorker);
    record.SetCode(code);
    record.SetMessage(message);
    QueueStatusEvent(Target(), id, record);
}

void DownloadThread::SendProgress()
{
    // Nothing after a pause record until the job is resumed.
    if (pauseWanted_.load())
        return;
    if (progressGate_->Check())
        Send(ID_DOWNLOAD_STATUS, STATUS_PROGRESS, wxString(), true, true);
}

bool DownloadThread::CutCurrentForRecord()
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    if (!current_ || current_->part.Reach() == 0)
        return false;
    const uint64_t before = current_->part.Have();
    if (!current_->part.CutBack(kRecordRoomBytes))
        return false;
    Logger::ErrorLog(wxString::Format("Disk full, %llu bytes given back for resume information : %s",
                                      static_cast<unsigned long long>(before - current_->part.Have()),
                                      current_->path));
    return true;
}

void DownloadThread::CloseAll()
{
    CloseFiles();
    // What a stopped or failed job leaves on disk is flushed and recorded before its last record
    // goes out.
    KeepRecord();
}

void DownloadThread::CloseFiles()
{
    for (DownloadItem* item : *items_) {
        if (!item->part.IsOpen())
            continue;
        Checkpoint(item);
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->Close();
    }
}

void DownloadThread::KeepRecord()
{
    keeper_->Drain();
    SaveRecord(true);
}

bool DownloadThread::OnPause()
{
    std::lock_guard<std::mutex> gate(gateMutex_);
    pauseWanted_ = true;
    ++pauses_;
    bool hasItem = false;
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        hasItem = current_ != nullptr;
    }
    if (hasItem)
        Emit(ID_DOWNLOAD_STATUS, STATUS_PAUSED, wxString(), false);
    CURLer::Wake(multi_);
    return true;
}

bool DownloadThread::OnResume()
{
    {
        std::lock_guard<std::mutex> gate(gateMutex_);
        bool hasItem = false;
        {
            std::lock_guard<std::mutex> guard(itemsMutex_);
            hasItem = current_ != nullptr;
        }
        if (hasItem)
            Emit(ID_DOWNLOAD_STATUS, STATUS_FILE_RESUME, wxString(), false);
        pauseWanted_ = false;
    }
    gateCv_.notify_all();
    // The thread may already be back in a full wait, begun while the pause still stood.
    CURLer::Wake(multi_);
    return true;
}

bool DownloadThread::OnStop()
{
    {
        std::lock_guard<std::mutex> gate(gateMutex_);
        stopWanted_ = true;
        pauseWanted_ = true;
    }
    gateCv_.notify_all();
    CURLer::Wake(multi_);
    return true;
}
