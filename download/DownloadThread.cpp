#include "download/DownloadThread.h"

#include "Pindle/log/logger"
#include "app/Games.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/Errors.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/TimeChecker.h"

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
const char* const kUnexpectedKey = "E_UNEXPECTED";
const char* const kTimestampOn = "true";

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
// long, so a job of any number of files holds one file and one receive buffer at a time.
class ItemTurn
{
  public:
    ItemTurn(DownloadItem* item, std::mutex& itemsMutex) : item_(item), itemsMutex_(itemsMutex)
    {
        item_->Open();
    }
    ~ItemTurn()
    {
        item_->Close();
        std::lock_guard<std::mutex> guard(itemsMutex_);
        CURLer::CleanupTransfer(&item_->transfer);
    }
    ItemTurn(const ItemTurn&) = delete;
    ItemTurn& operator=(const ItemTurn&) = delete;

  private:
    DownloadItem* item_;
    std::mutex& itemsMutex_;
};

// What an item adds to the job's total size.
uint64_t CountedSize(const DownloadItem* item)
{
    return item->sizeKnown ? item->size : item->done;
}

void CheckOption(CURLcode code)
{
    if (code != CURLE_OK)
        throw std::runtime_error(wxString::Format("Invalid code of http accessor : %s[%d]",
                                                  curl_easy_strerror(code), static_cast<int>(code))
                                     .ToStdString());
}

} // namespace

// One connection of a file fetched in segments: bytes [start, end) of the file, written at pos.
struct DownloadThread::Connection
{
    Connection(DownloadThread* owner, CURLM* multi) : owner(owner), multi(multi) {}
    ~Connection()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        CURLer::CleanupTransfer(&easy);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    DownloadThread* owner;
    CURLM* multi;
    CURL* easy = nullptr;
    bool added = false;
    std::unique_ptr<curl_slist, DownloadItem::HeaderListFree> headers;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t pos = 0;
    bool ifRange = false;
    bool checked = false;
    bool accepted = false;
    bool paused = false;
    // Another connection's answer restarted the file: this one leaves without a word.
    bool cancelled = false;
    std::chrono::steady_clock::time_point lastByte;
    uint64_t seenPos = 0;
};

DownloadThread::DownloadThread(const Games* game, std::vector<DownloadItem*>* items, wxEvtHandler* target,
                               Thread** slot, wxCriticalSection* lock)
    : Thread(slot, lock, target), game_(game), items_(items), curler_(std::make_shared<CURLer>()),
      progressGate_(std::make_shared<TimeChecker>(kProgressIntervalMs)), limiter_(std::make_shared<SpeedLimiter>())
{
    multi_ = curler_->InitMulti();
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

void DownloadThread::WithItemsLocked(const std::function<void()>& f)
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    f();
}

bool DownloadThread::StopRequested()
{
    return TestDestroy();
}

wxThread::ExitCode DownloadThread::Entry()
{
    try {
        for (DownloadItem* item : *items_) {
            if (StopRequested())
                throw stop_error();
            SetCurrent(item);
            const ItemTurn turn(item, itemsMutex_);
            if (PrepareItem(item))
                continue;
            Send(ID_DOWNLOAD_STATUS, item->done > 0 ? STATUS_FILE_RESUME : STATUS_FILE_START);
            const uint64_t timeStamp =
                item->useTimestamp == kTimestampOn ? static_cast<uint64_t>(std::time(nullptr)) : 0;
            bool completed = false;
            for (int attempt = 0; attempt < kAttemptsPerFile && !completed; ++attempt)
                completed = RunTransfer(item, timeStamp);
            if (!completed)
                throw unexpected_error();
            Send(ID_DOWNLOAD_STATUS, STATUS_FILE_DONE, item->url);
        }
        CloseAll();
        Send(ID_DOWNLOAD_COMPLETE, 0);
    } catch (const stop_error&) {
        CloseAll();
        Send(ID_DOWNLOAD_ENDED, STATUS_ENDED);
    } catch (const unexpected_error&) {
        Send(ID_DOWNLOAD_STATUS, STATUS_ERROR, kUnexpectedKey);
        CloseAll();
        Send(ID_DOWNLOAD_ENDED, STATUS_ENDED);
    } catch (const std::exception& e) {
        // Nothing may leave the worker; anything else ends the job like a failed file.
        Logger::ErrorLog(e.what());
        Send(ID_DOWNLOAD_STATUS, STATUS_ERROR, kUnexpectedKey);
        CloseAll();
        Send(ID_DOWNLOAD_ENDED, STATUS_ENDED);
    }
    return 0;
}

bool DownloadThread::PrepareItem(DownloadItem* item)
{
    if (!item->restartReason.empty()) {
        if (item->done > 0)
            Logger::ErrorLog(item->restartReason + ", restart file : " + item->url);
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->restartReason.clear();
        item->validator.clear();
        item->Restart();
    }
    if (!item->file.IsOpened())
        return item->sizeKnown && item->done >= item->size;

    const wxFileOffset onDisk = item->file.Length();
    if (!item->segments.empty()) {
        // Segments beyond the head make the file longer than done; without their bytes only the
        // head is kept.
        if (onDisk >= 0 && static_cast<uint64_t>(onDisk) >= item->segments.back().second &&
            item->segments.back().second <= item->size)
            return false; // the digest is taken over the whole file once it is complete
        Logger::ErrorLog(wxString::Format("Segments missing on disk, keep %llu bytes : %s",
                                          static_cast<unsigned long long>(item->done), item->path));
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->segments.clear();
    }
    if (onDisk > 0 && static_cast<uint64_t>(onDisk) > item->done && item->TruncateToDone()) {
        // The record is written before the worker stops, so the file may have grown a little
        // after it; the recorded bytes are still good.
        Logger::ErrorLog(wxString::Format("File on disk longer than recorded, cut to %llu bytes : %s",
                                          static_cast<unsigned long long>(item->done), item->path));
    } else if (onDisk < 0 || static_cast<uint64_t>(onDisk) != item->done) {
        // Appending after bytes we do not account for would corrupt the file.
        Logger::ErrorLog(wxString::Format("Unexpected size on disk, restart file : %s", item->path));
        RestartItem(item);
        return false;
    }
    if (item->sizeKnown && item->done > item->size) {
        Logger::ErrorLog(wxString::Format("File on disk exceeds its size, restart file : %s", item->path));
        RestartItem(item);
        return false;
    }
    if (!item->sizeKnown) {
        // Without a size there is nothing to check a tail against: fetch the file whole.
        if (item->done > 0)
            RestartItem(item);
        else if (!item->StartDigest())
            RestartItem(item);
        return false;
    }
    // Reading a large file back can take long; a stop or pause is seen between two blocks.
    const auto cancelled = [this] { return StopRequested(); };
    if (item->done == item->size) {
        if (!item->ExpectsDigest() || (item->StartDigest(cancelled) && item->DigestMatches()))
            return true;
        if (StopRequested())
            throw stop_error();
        Logger::ErrorLog("Digest mismatch of file : " + item->url);
        RestartItem(item);
        return false;
    }
    if (!item->StartDigest(cancelled)) {
        if (StopRequested())
            throw stop_error();
        RestartItem(item);
    }
    return false;
}

void DownloadThread::RestartItem(DownloadItem* item)
{
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->Restart();
}

bool DownloadThread::RunTransfer(DownloadItem* item, uint64_t timeStamp)
{
    bool completed = false;
    try {
        completed = Transfer(item, timeStamp);
    } catch (const std::runtime_error& e) {
        Logger::ErrorLog(e.what());
        return false;
    }
    if (completed)
        return true;
    if (!Probe())
        throw unexpected_error();
    return false;
}

bool DownloadThread::Transfer(DownloadItem* item, uint64_t timeStamp)
{
    // An attempt can fail after its last byte arrived (a server announcing more than it sends).
    // Nothing is left to ask for then, and a range that starts at the end would be refused.
    if (item->sizeKnown && item->done >= item->size)
        return FinishFile(item);
    if (UseSegments(item))
        return TransferSegments(item, timeStamp);
    const bool whole = !item->sizeKnown;
    CURL* easy = curler_->CreateRangeTransfer(item->url, timeStamp, this, &DownloadThread::WriteCallback,
                                              item->done, item->size);
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        CURLer::CleanupTransfer(&item->transfer);
        item->transfer = easy;
    }
    if (whole)
        CheckOption(curl_easy_setopt(easy, CURLOPT_RANGE, nullptr));
    CheckOption(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, limiter_->ReceiveBuffer(CURLer::ReceiveBufferSize())));
    // A file that changed since its head was fetched then comes back whole instead of its tail.
    ifRangeSent_ = !whole && item->done > 0 && !item->validator.empty();
    if (ifRangeSent_) {
        const std::string line = "If-Range: " + item->validator.utf8_string();
        curl_slist* headers = curl_slist_append(nullptr, line.c_str());
        if (!headers)
            throw std::runtime_error("Invalid handle of http accessor");
        item->requestHeaders.reset(headers);
        CheckOption(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    }
    rangeStart_ = item->done;
    rangeAsked_ = !whole;
    responseChecked_ = false;
    responseAccepted_ = false;
    transferPaused_ = false;
    overflowed_ = false;

    using Clock = std::chrono::steady_clock;
    const auto stallLimit = std::chrono::seconds(limits_.stallSeconds);
    auto lastByte = Clock::now();
    uint64_t seenDone = item->done;

    MultiMembership membership(multi_, easy);
    curler_->AddTransfer(multi_, easy);
    int running = 0;
    curler_->Perform(multi_, running);
    while (running != 0) {
        SyncTransferPause();
        if (StopRequested())
            throw stop_error();
        const int ready = curler_->Wait(multi_, SyncTransferPause());
        if (ready == -1)
            throw std::runtime_error(
                wxString::Format("SelectCURLM Error (%d), System Code : %d", ready, errno).ToStdString());
        if (ready == 0 && !Probe())
            throw unexpected_error();
        curler_->Perform(multi_, running);
        // A server that keeps the connection and sends nothing fails the attempt even while the
        // probe answers; time spent paused is no silence.
        if (item->done != seenDone || transferPaused_) {
            seenDone = item->done;
            lastByte = Clock::now();
        } else if (Clock::now() - lastByte >= stallLimit) {
            Logger::ErrorLog(wxString::Format("No data for %ld seconds, retry file : %s", limits_.stallSeconds,
                                              item->url));
            return false;
        }
    }
    lastSpeed_ = curler_->GetSpeed(easy);
    if (overflowed_) {
        // Everything asked for arrived; the surplus was never written.
        Logger::ErrorLog("More bytes than announced, kept the announced size : " + item->url);
        return FinishFile(item);
    }

    if (CURLer::IsErrorStatus(curler_->GetResponseCode(easy)))
        return false;
    int left = 0;
    CURLMsg* message = curler_->ReadInfo(multi_, left);
    if (!message || message->msg != CURLMSG_DONE || message->easy_handle != easy ||
        message->data.result != CURLE_OK)
        return false;
    return FinishFile(item);
}

bool DownloadThread::UseSegments(const DownloadItem* item) const
{
    if (!item->sizeKnown || segmentsRefused_ || item->done >= item->size)
        return false;
    // Bytes on disk beyond the head cannot be appended after; only segments fill the gaps.
    if (!item->segments.empty())
        return true;
    return maxConnections_ > 1 && item->size - item->done >= kSegmentThreshold;
}

bool DownloadThread::NextSegment(const DownloadItem* item, uint64_t& start, uint64_t& end) const
{
    // Ranges already covered: on disk beyond the head, or still to come on a connection.
    std::vector<std::pair<uint64_t, uint64_t>> covered = item->segments;
    for (const auto& connection : active_)
        if (!connection->cancelled && connection->pos < connection->end)
            covered.emplace_back(connection->pos, connection->end);
    std::sort(covered.begin(), covered.end());
    start = item->done;
    for (const auto& range : covered)
        if (range.first <= start && range.second > start)
            start = range.second;
    if (start >= item->size)
        return false;
    end = item->size;
    for (const auto& range : covered)
        if (range.first > start) {
            end = std::min(end, range.first);
            break;
        }
    const uint64_t left = item->size - item->Have();
    const uint64_t share = left / static_cast<uint64_t>(maxConnections_);
    end = std::min(end, start + std::max(kSmallestSegment, std::min(kSegmentBytes, share)));
    return true;
}

std::unique_ptr<DownloadThread::Connection> DownloadThread::OpenConnection(DownloadItem* item, uint64_t timeStamp,
                                                                           uint64_t start, uint64_t end)
{
    auto connection = std::make_unique<Connection>(this, multi_);
    // Range ends are inclusive on the wire.
    connection->easy = curler_->CreateRangeTransfer(item->url, timeStamp, connection.get(),
                                                    &DownloadThread::SegmentCallback, start, end - 1);
    CheckOption(curl_easy_setopt(connection->easy, CURLOPT_BUFFERSIZE,
                                 limiter_->ReceiveBuffer(CURLer::ReceiveBufferSize())));
    // Every segment must come from the version the others came from.
    if (!item->validator.empty()) {
        const std::string line = "If-Range: " + item->validator.utf8_string();
        connection->headers.reset(curl_slist_append(nullptr, line.c_str()));
        if (!connection->headers)
            throw std::runtime_error("Invalid handle of http accessor");
        CheckOption(curl_easy_setopt(connection->easy, CURLOPT_HTTPHEADER, connection->headers.get()));
        connection->ifRange = true;
    }
    connection->start = start;
    connection->end = end;
    connection->pos = start;
    connection->seenPos = start;
    connection->lastByte = std::chrono::steady_clock::now();
    const CURLMcode added = curler_->AddTransfer(multi_, connection->easy);
    if (added != CURLM_OK)
        throw std::runtime_error(std::string("Fail to perform multiple access of http : ") + curl_multi_strerror(added));
    connection->added = true;
    return connection;
}

bool DownloadThread::TransferSegments(DownloadItem* item, uint64_t timeStamp)
{
    // Whichever way the attempt ends, its connections leave the multi handle with it.
    struct Release
    {
        std::vector<std::unique_ptr<Connection>>& active;
        ~Release() { active.clear(); }
    } release{active_};

    using Clock = std::chrono::steady_clock;
    const auto stallLimit = std::chrono::seconds(limits_.stallSeconds);
    int failures = 0;
    while (item->done < item->size) {
        const size_t wanted = rangesProven_ && !segmentsRefused_ ? static_cast<size_t>(maxConnections_) : 1;
        uint64_t start = 0;
        uint64_t end = 0;
        while (active_.size() < wanted && NextSegment(item, start, end))
            active_.push_back(OpenConnection(item, timeStamp, start, end));
        if (active_.empty())
            return false;

        SyncSegmentsPause();
        if (StopRequested())
            throw stop_error();
        const int ready = curler_->Wait(multi_, SyncSegmentsPause());
        if (ready == -1)
            throw std::runtime_error(
                wxString::Format("SelectCURLM Error (%d), System Code : %d", ready, errno).ToStdString());
        if (ready == 0 && !Probe())
            throw unexpected_error();
        int running = 0;
        curler_->Perform(multi_, running);

        int left = 0;
        while (CURLMsg* message = curler_->ReadInfo(multi_, left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = std::find_if(active_.begin(), active_.end(),
                                      [&](const auto& connection) { return connection->easy == message->easy_handle; });
            if (found == active_.end())
                continue;
            Connection& connection = **found;
            if (connection.accepted && connection.pos >= connection.end) {
                failures = 0;
            } else if (!connection.cancelled) {
                Logger::ErrorLog(wxString::Format("Segment failed (%s), retry from %llu : %s",
                                                  curl_easy_strerror(message->data.result),
                                                  static_cast<unsigned long long>(connection.pos), item->url));
                ++failures;
            }
            active_.erase(found);
        }
        const auto now = Clock::now();
        for (auto it = active_.begin(); it != active_.end();) {
            Connection& connection = **it;
            if (connection.cancelled) {
                it = active_.erase(it);
                continue;
            }
            // Each connection keeps its own silence; time held by a pause or the cap is none.
            if (connection.pos != connection.seenPos || connection.paused) {
                connection.seenPos = connection.pos;
                connection.lastByte = now;
            } else if (now - connection.lastByte >= stallLimit) {
                Logger::ErrorLog(wxString::Format("No data for %ld seconds, retry segment from %llu : %s",
                                                  limits_.stallSeconds,
                                                  static_cast<unsigned long long>(connection.pos), item->url));
                ++failures;
                it = active_.erase(it);
                continue;
            }
            ++it;
        }
        if (failures >= kAttemptsPerFile)
            return false;
    }
    active_.clear();
    if (item->ExpectsDigest() && !item->StartDigest([this] { return StopRequested(); })) {
        if (StopRequested())
            throw stop_error();
        RestartItem(item);
        return false;
    }
    return FinishFile(item);
}

size_t DownloadThread::SegmentCallback(char* data, size_t size, size_t count, void* context)
{
    auto* connection = static_cast<Connection*>(context);
    return connection->owner->OnSegmentData(connection, data, size * count);
}

size_t DownloadThread::OnSegmentData(Connection* connection, const char* data, size_t count)
{
    if (connection->cancelled)
        return 0;
    if (!connection->checked) {
        connection->checked = true;
        connection->accepted = AcceptSegment(connection);
    }
    if (!connection->accepted)
        return 0;
    if (pauseWanted_.load() || limiter_->Hold().count() > 0) {
        connection->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Never past the range asked for: the next segment may already be on disk.
    const size_t accepted =
        static_cast<size_t>(std::min<uint64_t>(count, connection->end - connection->pos));
    size_t written = 0;
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        written = current_->WriteAt(connection->pos, data, accepted);
    }
    connection->pos += written;
    limiter_->Take(written);
    SendProgress();
    return written == count ? count : written;
}

bool DownloadThread::AcceptSegment(Connection* connection)
{
    DownloadItem* item = current_;
    CURL* easy = connection->easy;
    const long status = curler_->GetResponseCode(easy);
    // An error page must never become part of the file.
    if (CURLer::IsErrorStatus(status))
        return false;
    const wxString answered = CURLer::GetValidator(easy);
    if (status != kPartialContent)
        return TakeWholeFile(connection, answered);
    int64_t first = -1;
    int64_t total = -1;
    if (!CURLer::GetContentRange(easy, first, total) || first < 0 ||
        static_cast<uint64_t>(first) != connection->start) {
        Logger::ErrorLog(wxString::Format("Unexpected range of http answer, retry segment : %s, asked from %llu",
                                          item->url, static_cast<unsigned long long>(connection->start)));
        return false;
    }
    if (total >= 0 && static_cast<uint64_t>(total) != item->size) {
        // Another version of the file: nothing on disk fits it, every connection starts over.
        for (const auto& other : active_)
            other->cancelled = other.get() != connection;
        Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %llu, restart file : %s",
                                          static_cast<unsigned long long>(item->size),
                                          static_cast<unsigned long long>(total), item->url));
        rangesProven_ = false;
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->size = static_cast<uint64_t>(total);
        item->announcedSize = item->size;
        item->validator.clear();
        item->Restart();
        return false;
    }
    if (item->validator.empty()) {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        item->validator = answered;
    }
    rangesProven_ = true;
    return true;
}

bool DownloadThread::TakeWholeFile(Connection* connection, const wxString& answered)
{
    DownloadItem* item = current_;
    if (connection->ifRange && answered != item->validator)
        Logger::ErrorLog("File changed on http server, restart file : " + item->url);
    else
        Logger::ErrorLog("Range ignored by http server, restart file : " + item->url);
    segmentsRefused_ = true;
    for (const auto& other : active_)
        if (other.get() != connection)
            other->cancelled = true;
    curl_off_t length = -1;
    curl_easy_getinfo(connection->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->validator = answered;
    if (length > 0 && static_cast<uint64_t>(length) != item->size) {
        item->size = static_cast<uint64_t>(length);
        item->announcedSize = item->size;
    }
    connection->start = 0;
    connection->pos = 0;
    connection->end = item->size;
    return item->Restart();
}

int DownloadThread::SyncSegmentsPause()
{
    const long long hold = limiter_->Hold().count();
    const bool wanted = pauseWanted_.load() || hold > 0;
    for (const auto& connection : active_) {
        // A connection still reading its answer's head holds in its write callback instead:
        // libcurl paused between two header lines took the rest of the head for body.
        if (connection->paused == wanted || connection->cancelled || !connection->checked)
            continue;
        // Continuing may hand over held bytes at once, and the write callback may hold again.
        connection->paused = wanted;
        if (wanted)
            curler_->PauseTransfer(connection->easy);
        else
            curler_->ContinueTransfer(connection->easy);
    }
    if (hold > 0 && !pauseWanted_.load())
        return static_cast<int>(std::min<long long>(hold, kFullWaitMs));
    return kFullWaitMs;
}

bool DownloadThread::FinishFile(DownloadItem* item)
{
    if (item->sizeKnown && item->done != item->size) {
        // A short answer is continued by the next attempt; a longer one cannot be trusted.
        if (item->done > item->size) {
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
        item->size = item->done;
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

int DownloadThread::SyncTransferPause()
{
    const long long hold = limiter_->Hold().count();
    const bool wanted = pauseWanted_.load() || hold > 0;
    // Before the first byte of the body the write callback holds the transfer instead (see
    // SyncSegmentsPause).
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
    if (pauseWanted_.load() || limiter_->Hold().count() > 0) {
        transferPaused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t accepted = count;
    if (item->sizeKnown && item->done + count > item->size) {
        // Nothing past the expected size reaches the disk; the short count ends the transfer.
        accepted = item->done < item->size ? static_cast<size_t>(item->size - item->done) : 0;
        overflowed_ = true;
    }
    size_t written = 0;
    {
        std::lock_guard<std::mutex> guard(itemsMutex_);
        written = item->Write(data, accepted);
    }
    limiter_->Take(written);
    SendProgress();
    return written;
}

bool DownloadThread::AcceptResponse(DownloadItem* item)
{
    CURL* easy = item->transfer;
    // An error page must never become part of the file.
    if (CURLer::IsErrorStatus(curler_->GetResponseCode(easy)))
        return false;
    const wxString answered = CURLer::GetValidator(easy);
    if (!rangeAsked_) {
        item->validator = answered;
        return true;
    }
    if (curler_->GetResponseCode(easy) == kPartialContent) {
        int64_t first = -1;
        int64_t total = -1;
        if (!CURLer::GetContentRange(easy, first, total) || first < 0 ||
            static_cast<uint64_t>(first) != rangeStart_) {
            Logger::ErrorLog(
                wxString::Format("Unexpected range of http answer, restart file : %s, asked from %llu",
                                 item->url, static_cast<unsigned long long>(rangeStart_)));
            RestartItem(item);
            return false;
        }
        if (total >= 0 && item->sizeKnown && static_cast<uint64_t>(total) != item->size)
            return TakeChangedSize(item, static_cast<uint64_t>(total), answered, rangeStart_);
        item->validator = answered;
        return true;
    }
    if (rangeStart_ == 0) {
        item->validator = answered;
        return true;
    }
    // The whole file instead of its tail: take it from byte 0 instead of appending it.
    if (ifRangeSent_ && answered != item->validator)
        Logger::ErrorLog("File changed on http server, restart file : " + item->url);
    else
        Logger::ErrorLog("Range ignored by http server, restart file : " + item->url);
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->validator = answered;
    return item->Restart();
}

bool DownloadThread::TakeChangedSize(DownloadItem* item, uint64_t total, const wxString& answered, uint64_t start)
{
    const uint64_t expected = item->size;
    std::lock_guard<std::mutex> guard(itemsMutex_);
    item->size = total;
    item->announcedSize = total;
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
    otherSize_ -= CountedSize(current_);
    otherDone_ -= current_->Have();
    rangesProven_ = false;
    segmentsRefused_ = false;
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
    } else if (fromWorker && !active_.empty()) {
        speed = 0;
        for (const auto& connection : active_)
            speed += curler_->GetSpeed(connection->easy);
        lastSpeed_ = speed;
    } else if (fromWorker && current_->transfer) {
        speed = curler_->GetSpeed(current_->transfer);
        lastSpeed_ = speed;
    }
    const uint64_t fileSize = current_->sizeKnown ? current_->size : current_->done;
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

void DownloadThread::CloseAll()
{
    for (DownloadItem* item : *items_)
        item->Close();
}

bool DownloadThread::OnPause()
{
    std::lock_guard<std::mutex> gate(gateMutex_);
    pauseWanted_ = true;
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
