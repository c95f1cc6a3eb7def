#include "download/DownloadThread.h"

#include "Pindle/log/logger"
#include "app/Games.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/Errors.h"
#include "download/RecordKeeper.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/TimeChecker.h"
#include "download/TransferWatch.h"

#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace {

const int32_t kProgressIntervalMs = 200;
const int kAttemptsPerFile = 3;
const int kProbeAttempts = 3;
const int kFullWaitMs = 1000;
const long kPartialContent = 206;
const long kRangeNotSatisfiable = 416;
const char* const kUnexpectedKey = "E_UNEXPECTED";
const char* const kDiskFullKey = "E_DISKFULL";
const char* const kTimestampOn = "true";
const char* const kRecordNotSavedText = "Fail to record resume information";

// Keeps an easy handle in the multi handle for one attempt only, so every later cleanup of
// either handle is legal whichever way the attempt ends.
class MultiMembership
{
  public:
    MultiMembership(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
    ~MultiMembership() { curl_multi_remove_handle(multi_, easy_); }
    MultiMembership(const MultiMembership&) = delete;
    MultiMembership& operator=(const MultiMembership&) = delete;

  private:
    CURLM* multi_;
    CURL* easy_;
};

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

void CheckOption(CURLcode code)
{
    if (code != CURLE_OK)
        throw std::runtime_error(wxString::Format("Invalid code of http accessor : %s[%d]",
                                                  curl_easy_strerror(code), static_cast<int>(code))
                                     .ToStdString());
}

} // namespace

DownloadThread::DownloadThread(const Games* game, std::vector<DownloadItem*>* items, wxEvtHandler* target,
                               Thread** slot, wxCriticalSection* lock)
    : Thread(slot, lock, target), game_(game), items_(items), curler_(std::make_shared<CURLer>()),
      progressGate_(std::make_shared<TimeChecker>(kProgressIntervalMs)), limiter_(std::make_shared<SpeedLimiter>())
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
    const bool whole = !item->sizeKnown;
    // A whole answer streams from byte 0.
    if (whole && item->Have() > 0)
        RestartItem(item);
    CURL* easy = curler_->CreateRangeTransfer(item->url, timeStamp, this, &DownloadThread::WriteCallback,
                                              item->Done(), item->size);
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        CURLer::CleanupTransfer(&item->transfer);
        item->transfer = easy;
    }
    if (whole)
        CheckOption(curl_easy_setopt(easy, CURLOPT_RANGE, nullptr));
    CheckOption(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, limiter_->ReceiveBuffer(CURLer::ReceiveBufferSize())));
    // A file that changed since its head was fetched then comes back whole instead of its tail.
    ifRangeSent_ = !whole && item->Done() > 0 && !item->validator.empty();
    if (ifRangeSent_) {
        const std::string line = "If-Range: " + item->validator.utf8_string();
        curl_slist* headers = curl_slist_append(nullptr, line.c_str());
        if (!headers)
            throw std::runtime_error("Invalid handle of http accessor");
        item->requestHeaders.reset(headers);
        CheckOption(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    }
    rangeStart_ = item->Done();
    streamPos_ = rangeStart_;
    rangeAsked_ = !whole;
    responseChecked_ = false;
    responseAccepted_ = false;
    transferPaused_ = false;
    heldByPlayer_ = false;
    wholeAnswer_ = whole;
    const uint64_t pausesBefore = pauses_.load();
    const auto failed = [this, pausesBefore] {
        return heldByPlayer_ || pauses_.load() != pausesBefore ? AttemptOutcome::kInterrupted : AttemptOutcome::kFailed;
    };

    TransferWatch watch(limits_);
    watch.Start(streamPos_, TransferWatch::Clock::now());
    MultiMembership membership(multi_, easy);
    curler_->AddTransfer(multi_, easy);
    int running = 0;
    curler_->Perform(multi_, running);
    while (running != 0) {
        SyncTransferPause();
        CheckStop();
        const int ready = curler_->Wait(multi_, SyncTransferPause());
        if (ready == -1)
            throw std::runtime_error(
                wxString::Format("SelectCURLM Error (%d), System Code : %d", ready, errno).ToStdString());
        if (ready == 0 && !Probe())
            throw unexpected_error();
        curler_->Perform(multi_, running);
        // A server that keeps the connection and sends nothing, or next to nothing, fails the
        // attempt even while the probe answers.
        const TransferWatch::Verdict verdict = watch.Check(streamPos_, transferPaused_, TransferWatch::Clock::now());
        if (verdict != TransferWatch::Verdict::kFine) {
            const bool silent = verdict == TransferWatch::Verdict::kSilent;
            Logger::ErrorLog(wxString::Format(silent ? "No data for %ld seconds, retry file : %s"
                                                     : "Too slow for %ld seconds, retry file : %s",
                                              silent ? limits_.stallSeconds : limits_.rateWindowSeconds, item->url));
            return failed();
        }
        Tick();
    }
    lastSpeed_ = curler_->GetSpeed(easy);
    // An answer without a body (a 416 says the file's size in its head) is judged here.
    if (!responseChecked_) {
        responseChecked_ = true;
        responseAccepted_ = AcceptResponse(item);
    }
    if (CURLer::IsErrorStatus(curler_->GetResponseCode(easy)))
        return failed();
    int left = 0;
    CURLMsg* message = curler_->ReadInfo(multi_, left);
    if (!message || message->msg != CURLMSG_DONE || message->easy_handle != easy ||
        message->data.result != CURLE_OK)
        return failed();
    return FinishFile(item) ? AttemptOutcome::kComplete : AttemptOutcome::kFailed;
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
    Logger::ErrorLog(wxString::Format("fail to write file : %s, last error:%d", item->path, item->part.LastErrorCode()));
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
    const bool due = std::chrono::steady_clock::now() - lastCheckpoint_ >= std::chrono::milliseconds(kCheckpointMs);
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
    for (int cut = 0; !saved && makeRoom && diskFull_ && cut < kRecordRoomCuts && CutCurrentForRecord(); ++cut)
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

int DownloadThread::SyncTransferPause()
{
    if (segmented_)
        return segmented_->SyncPause();
    const long long hold = limiter_->Hold().count();
    const bool wanted = pauseWanted_.load() || hold > 0;
    if (pauseWanted_.load())
        heldByPlayer_ = true;
    // Before the first byte of the body the write callback holds the transfer instead: libcurl
    // paused between two header lines took the rest of the head for body.
    if (wanted != transferPaused_ && current_ && current_->transfer && responseChecked_) {
        // Continuing may hand over held bytes at once, and the write callback may hold again.
        transferPaused_ = wanted;
        if (wanted)
            curler_->PauseTransfer(current_->transfer);
        else
            curler_->ContinueTransfer(current_->transfer);
    }
    // A held transfer wakes when the cap allows it again; a paused one as before.
    if (hold > 0 && !pauseWanted_.load())
        return static_cast<int>(std::min<long long>(hold, kFullWaitMs));
    return kFullWaitMs;
}

size_t DownloadThread::WriteCallback(char* data, size_t size, size_t count, void* context)
{
    return static_cast<DownloadThread*>(context)->OnData(data, size * count);
}

size_t DownloadThread::OnData(const char* data, size_t count)
{
    DownloadItem* item = current_;
    if (!responseChecked_) {
        responseChecked_ = true;
        responseAccepted_ = AcceptResponse(item);
    }
    if (!responseAccepted_)
        return 0;
    // libcurl reads on while data waits on the socket; the cap stops it here, and libcurl keeps
    // these bytes and hands them over again once the transfer continues.
    const bool playerPause = pauseWanted_.load();
    if (playerPause || limiter_->Hold().count() > 0) {
        transferPaused_ = true;
        heldByPlayer_ = heldByPlayer_ || playerPause;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t accepted = count;
    if (item->sizeKnown && streamPos_ + count > item->size) {
        if (wholeAnswer_) {
            // A whole answer that runs past the file without telling its length is another
            // version of unknown size, or no end at all: the attempt fails, and a later run
            // sizes the file again.
            Logger::ErrorLog("More bytes than announced, restart file : " + item->url);
            std::lock_guard<std::mutex> guard(itemsMutex_);
            item->Restart();
            return 0;
        } else {
            // A range answer sends nothing past the end it named; the surplus ends the transfer.
            accepted = streamPos_ < item->size ? static_cast<size_t>(item->size - streamPos_) : 0;
        }
    }
    size_t written = 0;
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        written = item->WriteAt(streamPos_, data, accepted);
    }
    streamPos_ += written;
    if (written < accepted)
        WriteFailed(item);
    limiter_->Take(written);
    SendProgress();
    return written;
}

bool DownloadThread::AcceptResponse(DownloadItem* item)
{
    CURL* easy = item->transfer;
    const long status = curler_->GetResponseCode(easy);
    int64_t first = -1;
    int64_t total = -1;
    if (status == kRangeNotSatisfiable && item->sizeKnown && CURLer::GetContentRange(easy, first, total) &&
        total >= 0 && static_cast<uint64_t>(total) != item->size) {
        // The file shrank on the server: nothing asked for exists any more.
        Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %lld, restart file : %s",
                                          static_cast<unsigned long long>(item->size),
                                          static_cast<long long>(total), item->url));
        if (AdoptSize(item, static_cast<uint64_t>(total))) {
            std::lock_guard<std::mutex> guard(itemsMutex_);
            item->validator.clear();
            item->Restart();
        }
        return false;
    }
    // An error page must never become part of the file.
    if (CURLer::IsErrorStatus(status))
        return false;
    if (CURLer::IsEncoded(easy)) {
        Logger::ErrorLog("Encoded http answer, retry file : " + item->url);
        return false;
    }
    const wxString answered = CURLer::GetValidator(easy);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!rangeAsked_) {
        if (length >= 0 && !FitsOnDisk(item, static_cast<uint64_t>(length)))
            return false;
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->validator = answered;
        wholeAnswer_ = true;
        return true;
    }
    if (status == kPartialContent) {
        if (!CURLer::GetContentRange(easy, first, total) || first < 0 ||
            static_cast<uint64_t>(first) != rangeStart_) {
            // The bytes on disk are still good; only this answer is not. A second one tells a
            // server that cannot place ranges: the file is taken from 0.
            const bool again = ++proof_.misplaced > 1;
            Logger::ErrorLog(wxString::Format(again ? "Unexpected range of http answer, restart file : %s, asked from %llu"
                                                    : "Unexpected range of http answer, retry file : %s, asked from %llu",
                                              item->url, static_cast<unsigned long long>(rangeStart_)));
            if (again)
                RestartItem(item);
            return false;
        }
        if (total >= 0 && item->sizeKnown && static_cast<uint64_t>(total) != item->size)
            return TakeChangedSize(item, static_cast<uint64_t>(total), answered, rangeStart_);
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->validator = answered;
        return true;
    }
    wholeAnswer_ = true;
    if (rangeStart_ != 0) {
        // The whole file instead of its tail: take it from byte 0 instead of appending it.
        if (ifRangeSent_ && answered != item->validator)
            Logger::ErrorLog("File changed on http server, restart file : " + item->url);
        else
            Logger::ErrorLog("Range ignored by http server, restart file : " + item->url);
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->Restart();
        streamPos_ = 0;
    }
    if (length >= 0 && !FitsOnDisk(item, static_cast<uint64_t>(length)))
        return false;
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->validator = answered;
    if (length >= 0 && static_cast<uint64_t>(length) != item->size) {
        // Another version, or a server that misstates it: the answer is taken whole and its
        // end tells the size.
        Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %lld, take the whole answer : %s",
                                          static_cast<unsigned long long>(item->size),
                                          static_cast<long long>(length), item->url));
        item->sizeKnown = false;
    }
    return true;
}

bool DownloadThread::TakeChangedSize(DownloadItem* item, uint64_t total, const wxString& answered, uint64_t start)
{
    const uint64_t expected = item->size;
    if (!AdoptSize(item, total))
        return false;
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->validator = answered;
    if (start == 0)
        return true;
    // The bytes on disk are the head of another version: the next attempt starts over.
    Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %llu, restart file : %s",
                                      static_cast<unsigned long long>(expected),
                                      static_cast<unsigned long long>(total), item->url));
    item->validator.clear();
    item->Restart();
    return false;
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
