/*
 * Downloads one file over several HTTP range requests at once on the host's libcurl multi handle.
 * Run repeatedly picks uncovered byte ranges with NextSegment and opens a Connection for each. It
 * waits and performs on the multi handle, then judges each finished or stalled connection until
 * the file is done or failures pile up. The write callback judges each answer's head once through
 * AcceptSegment, then writes bytes at the connection's position under the host's items mutex. An
 * answer that reveals a new size or ignores the range restarts the file through RestartFile, which
 * cancels the other connections, and Proof keeps whether ranges worked across attempts.
 */
#include "download/SegmentedTransfer.h"

#include "Pindle/log/logger"
#include "download/AnswerHead.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/Errors.h"
#include "download/SpeedLimiter.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

const long kPartialContent = 206;
const int kAttemptsPerFile = 3;
const int kFullWaitMs = 1000;

} // namespace

// One connection: bytes [start, end) of the file, written at pos.
struct SegmentedTransfer::Connection
{
    Connection(SegmentedTransfer* owner, CURLM* multi, const TransferLimits& limits)
        : owner(owner), multi(multi), watch(limits)
    {
    }
    // The easy handle is removed from the multi handle before cleanup, and only when it was added.
    ~Connection()
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        CURLer::CleanupTransfer(&easy);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SegmentedTransfer* owner;
    CURLM* multi;
    CURL* easy = nullptr;
    bool added = false;
    std::unique_ptr<curl_slist, DownloadItem::HeaderListFree> headers;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t pos = 0;
    // Set when the request carried If-Range, so a full answer can be told apart as a changed file.
    bool ifRange = false;
    // Set once the answer's head has been judged, whether in the write callback or when the
    // transfer ended; accepted holds that verdict.
    bool checked = false;
    bool accepted = false;
    // Mirrors whether libcurl holds this transfer paused, so SyncPause changes only connections
    // that differ.
    bool paused = false;
    // The answer is the whole file: bytes past the expected size make it another version.
    bool whole = false;
    // Held by the player's pause at some point: a server that gave up on it meanwhile is no fault.
    bool heldByPlayer = false;
    // The host's pause count when opened; a different count later means a pause came while it ran,
    // and its failure is not counted.
    uint64_t pausesAtOpen = 0;
    // Another connection's answer restarted the file: this one leaves without a word.
    bool cancelled = false;
    TransferWatch watch;
};

SegmentedTransfer::SegmentedTransfer(TransferHost& host, DownloadItem* item, uint64_t timeStamp,
                                     int maxConnections, Proof& proof)
    : host_(host), item_(item), timeStamp_(timeStamp), maxConnections_(maxConnections), proof_(proof)
{
}

SegmentedTransfer::~SegmentedTransfer() = default;

// Finds the first byte at or after Done() that nothing covers, then ends the range at the next
// covered start, at the file's end, or at a length cap. Example: size 1000, Done 0, a connection
// on [0,200) and [500,600) on disk. start walks to 200 and end stops at 500 before the cap.
bool SegmentedTransfer::NextSegment(uint64_t& start, uint64_t& end) const
{
    // Ranges already covered: on disk beyond the head, or still to come on a connection.
    std::vector<PartFile::Range> covered = item_->Segments();
    for (const auto& connection : active_)
        if (!connection->cancelled && connection->pos < connection->end)
            covered.emplace_back(connection->pos, connection->end);
    // Sorting lets one pass carry start through a chain of touching or overlapping ranges.
    std::sort(covered.begin(), covered.end());
    start = item_->Done();
    for (const auto& range : covered)
        if (range.first <= start && range.second > start)
            start = range.second;
    if (start >= item_->size)
        return false;
    end = item_->size;
    for (const auto& range : covered)
        if (range.first > start) {
            end = std::min(end, range.first);
            break;
        }
    // What is not yet held is shared among the connections. The length is that share, at most
    // kSegmentBytes but never under kSmallestSegment, and still never past the next covered range.
    const uint64_t left = item_->size - std::min(item_->size, item_->Have());
    const uint64_t share = left / static_cast<uint64_t>(maxConnections_);
    end = std::min(end, start + std::max(kSmallestSegment, std::min(kSegmentBytes, share)));
    return true;
}

std::unique_ptr<SegmentedTransfer::Connection> SegmentedTransfer::OpenConnection(uint64_t start, uint64_t end)
{
    // The callback gets the Connection's address as context; the unique_ptr keeps that address
    // fixed while active_ holds it.
    auto connection = std::make_unique<Connection>(this, host_.Multi(), host_.Limits());
    // Range ends are inclusive on the wire.
    connection->easy = host_.Curler().CreateRangeTransfer(
        item_->url, timeStamp_, connection.get(), &SegmentedTransfer::SegmentCallback, start, end - 1);
    CURLer::CheckOption(curl_easy_setopt(connection->easy, CURLOPT_BUFFERSIZE,
                                         host_.Limiter().ReceiveBuffer(CURLer::ReceiveBufferSize())));
    // Every segment must come from the version the others came from.
    wxString validator;
    {
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        validator = item_->validator;
    }
    if (!validator.empty()) {
        const std::string line = "If-Range: " + validator.utf8_string();
        connection->headers.reset(curl_slist_append(nullptr, line.c_str()));
        if (!connection->headers)
            throw std::runtime_error("Invalid handle of http accessor");
        CURLer::CheckOption(
            curl_easy_setopt(connection->easy, CURLOPT_HTTPHEADER, connection->headers.get()));
        connection->ifRange = true;
    }
    connection->start = start;
    connection->end = end;
    connection->pos = start;
    connection->pausesAtOpen = host_.Pauses();
    connection->watch.Start(start, TransferWatch::Clock::now());
    // When adding fails, the throw destroys the connection with added still false, so only its
    // easy handle is cleaned up.
    const CURLMcode added = host_.Curler().AddTransfer(host_.Multi(), connection->easy);
    if (added != CURLM_OK)
        throw std::runtime_error(std::string("Fail to perform multiple access of http : ") +
                                 curl_multi_strerror(added));
    connection->added = true;
    return connection;
}

AttemptOutcome SegmentedTransfer::Run()
{
    int failures = 0;
    while (item_->sizeKnown && item_->Done() < item_->size) {
        // Only one connection runs until a 206 has proved ranges, and again for good once a server
        // answered with the whole file.
        const size_t wanted =
            proof_.rangesProven && !proof_.segmentsRefused ? static_cast<size_t>(maxConnections_) : 1;
        uint64_t start = 0;
        uint64_t end = 0;
        while (active_.size() < wanted && NextSegment(start, end))
            active_.push_back(OpenConnection(start, end));
        // With bytes still missing and nothing left to open, the attempt fails.
        if (active_.empty())
            return AttemptOutcome::kFailed;

        // Brings every connection's pause in line before the stop check. The second call's result
        // bounds the wait, shorter while only the limiter holds, so traffic resumes on time.
        SyncPause();
        host_.CheckStop();
        const int ready = host_.Curler().Wait(host_.Multi(), SyncPause());
        if (ready == -1)
            throw std::runtime_error(
                wxString::Format("SelectCURLM Error (%d), System Code : %d", ready, errno).ToStdString());
        // A wait that saw nothing ends the attempt unless host_.Probe() returns true.
        if (ready == 0 && !host_.Probe())
            throw unexpected_error();
        int running = 0;
        host_.Curler().Perform(host_.Multi(), running);

        int left = 0;
        while (CURLMsg* message = host_.Curler().ReadInfo(host_.Multi(), left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = std::find_if(active_.begin(), active_.end(), [&](const auto& connection) {
                return connection->easy == message->easy_handle;
            });
            if (found == active_.end())
                continue;
            Connection& connection = **found;
            // An answer without a body (a 416 says the file's size in its head) is judged here.
            if (!connection.checked && !connection.cancelled) {
                connection.checked = true;
                connection.accepted = AcceptSegment(&connection);
            }
            // Success needs an accepted answer whose position reached its end; a success resets
            // the failure count.
            if (connection.accepted && connection.pos >= connection.end) {
                failures = 0;
            } else if (!connection.cancelled) {
                Logger::ErrorLog(wxString::Format(
                    "Segment failed (%s), retry from %llu : %s", curl_easy_strerror(message->data.result),
                    static_cast<unsigned long long>(connection.pos), item_->url));
                // A connection held by the player's pause, or open across any pause, is not
                // counted against the file.
                if (!connection.heldByPlayer && connection.pausesAtOpen == host_.Pauses())
                    ++failures;
            }
            // Erasing destroys the connection and frees its handle. The bytes it never wrote are
            // no longer covered, so NextSegment offers them again.
            active_.erase(found);
        }
        const auto now = TransferWatch::Clock::now();
        // Cancelled connections are dropped without a word. A silent or too-slow one counts as a
        // failure and is dropped, so its remainder is fetched again.
        for (auto it = active_.begin(); it != active_.end();) {
            Connection& connection = **it;
            if (connection.cancelled) {
                it = active_.erase(it);
                continue;
            }
            const TransferWatch::Verdict verdict =
                connection.watch.Check(connection.pos, connection.paused, now);
            if (verdict != TransferWatch::Verdict::kFine) {
                Logger::ErrorLog(wxString::Format(
                    verdict == TransferWatch::Verdict::kSilent
                        ? "No data for %ld seconds, retry segment from %llu : %s"
                        : "Too slow for %ld seconds, retry segment from %llu : %s",
                    verdict == TransferWatch::Verdict::kSilent ? host_.Limits().stallSeconds
                                                               : host_.Limits().rateWindowSeconds,
                    static_cast<unsigned long long>(connection.pos), item_->url));
                ++failures;
                it = active_.erase(it);
                continue;
            }
            ++it;
        }
        host_.Tick();
        // Three failures since the last success end the attempt.
        if (failures >= kAttemptsPerFile)
            return AttemptOutcome::kFailed;
    }
    // Connections still open when the file completed are dropped before it is finished.
    active_.clear();
    // sizeKnown turns false when an answer grew past the size, and only a whole new answer can
    // tell the size then.
    if (!item_->sizeKnown)
        return AttemptOutcome::kFailed;
    return host_.FinishFile(item_) ? AttemptOutcome::kComplete : AttemptOutcome::kFailed;
}

uint64_t SegmentedTransfer::Speed()
{
    uint64_t speed = 0;
    for (const auto& connection : active_)
        speed += host_.Curler().GetSpeed(connection->easy);
    return speed;
}

size_t SegmentedTransfer::SegmentCallback(char* data, size_t size, size_t count, void* context)
{
    auto* connection = static_cast<Connection*>(context);
    // libcurl delivers size * count bytes, and any smaller return ends the transfer with a write
    // error.
    return connection->owner->OnSegmentData(connection, data, size * count);
}

size_t SegmentedTransfer::OnSegmentData(Connection* connection, const char* data, size_t count)
{
    // Returning 0 makes libcurl end a cancelled transfer.
    if (connection->cancelled)
        return 0;
    if (!connection->checked) {
        connection->checked = true;
        connection->accepted = AcceptSegment(connection);
    }
    if (!connection->accepted)
        return 0;
    const bool playerPause = host_.PauseWanted();
    if (playerPause || host_.Limiter().Hold().count() > 0) {
        connection->paused = true;
        connection->heldByPlayer = connection->heldByPlayer || playerPause;
        // libcurl keeps these bytes and delivers them again once the transfer continues.
        return CURL_WRITEFUNC_PAUSE;
    }
    if (connection->whole && connection->pos + count > connection->end) {
        // More than the size the answer announced: another version of the file, of a size
        // only the whole answer can tell.
        Logger::ErrorLog("More bytes than announced, restart file : " + item_->url);
        RestartFile(nullptr);
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        item_->sizeKnown = false;
        return 0;
    }
    // Never past the range asked for: the next segment may already be on disk.
    const size_t accepted = static_cast<size_t>(std::min<uint64_t>(count, connection->end - connection->pos));
    size_t written = 0;
    {
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        written = item_->WriteAt(connection->pos, data, accepted);
    }
    connection->pos += written;
    if (written < accepted) {
        // A short write is reported to the host, and the short return ends this transfer.
        host_.WriteFailed(item_);
        return written;
    }
    host_.Limiter().Take(written);
    host_.SendProgress();
    // When the range fills before the data runs out, as in the example above, 100 of 300 is
    // returned. libcurl ends the transfer with a write error, and Run counts it a success because
    // pos reached end.
    return written == count ? count : written;
}

bool SegmentedTransfer::AcceptSegment(Connection* connection)
{
    CURL* easy = connection->easy;
    uint64_t shrunk = 0;
    // Judge may report that the file shrank, that the answer is refused, or that it can be used.
    switch (AnswerHead::Judge(easy, *item_, "segment", shrunk)) {
    case AnswerHead::Verdict::kShrunk:
        // Nothing asked for exists any more.
        if (host_.AdoptSize(item_, shrunk))
            RestartFile(nullptr);
        return false;
    case AnswerHead::Verdict::kRefused:
        return false;
    case AnswerHead::Verdict::kUsable:
        break;
    }
    const long status = host_.Curler().GetResponseCode(easy);
    int64_t first = -1;
    int64_t total = -1;
    const wxString answered = CURLer::GetValidator(easy);
    // Any other status, such as a plain 200, carries the whole file rather than this range.
    if (status != kPartialContent)
        return TakeWholeFile(connection, answered);
    // The answer must start exactly where it was asked to, or its bytes would land at the wrong
    // offset.
    if (!CURLer::GetContentRange(easy, first, total) || first < 0 ||
        static_cast<uint64_t>(first) != connection->start) {
        Logger::ErrorLog(
            wxString::Format("Unexpected range of http answer, retry segment : %s, asked from %llu",
                             item_->url, static_cast<unsigned long long>(connection->start)));
        return false;
    }
    // A total that differs from the known size means another version; the file restarts only when
    // the host adopts the new size.
    if (total >= 0 && static_cast<uint64_t>(total) != item_->size) {
        Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %llu, restart file : %s",
                                          static_cast<unsigned long long>(item_->size),
                                          static_cast<unsigned long long>(total), item_->url));
        if (host_.AdoptSize(item_, static_cast<uint64_t>(total)))
            RestartFile(nullptr);
        return false;
    }
    std::lock_guard<std::mutex> guard(host_.ItemsMutex());
    // The first 206 sets the validator, so every connection opened later sends If-Range against
    // this version.
    if (item_->validator.empty())
        item_->validator = answered;
    proof_.rangesProven = true;
    return true;
}

bool SegmentedTransfer::TakeWholeFile(Connection* connection, const wxString& answered)
{
    {
        wxString validator;
        {
            std::lock_guard<std::mutex> guard(host_.ItemsMutex());
            validator = item_->validator;
        }
        // With If-Range sent, a changed validator explains the whole answer; otherwise the server
        // ignores ranges.
        if (connection->ifRange && answered != validator)
            Logger::ErrorLog("File changed on http server, restart file : " + item_->url);
        else
            Logger::ErrorLog("Range ignored by http server, restart file : " + item_->url);
    }
    // From here Run keeps to one connection for this file.
    proof_.segmentsRefused = true;
    curl_off_t length = -1;
    curl_easy_getinfo(connection->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // When the whole answer's length is not the known size and the host does not adopt it, every
    // connection is cancelled and this answer is rejected.
    if (length >= 0 && static_cast<uint64_t>(length) != item_->size &&
        !host_.AdoptSize(item_, static_cast<uint64_t>(length))) {
        Cancel(nullptr);
        return false;
    }
    // Every other connection is cancelled, and this one now carries the file from 0 to its size.
    RestartFile(connection);
    std::lock_guard<std::mutex> guard(host_.ItemsMutex());
    item_->validator = answered;
    connection->start = 0;
    connection->pos = 0;
    connection->end = item_->size;
    connection->whole = true;
    // Accepted only when the restart left nothing done, so the answer's first byte goes to offset
    // 0.
    return item_->Done() == 0;
}

// Cancelled connections return 0 from their callbacks and are erased in Run's next pass.
void SegmentedTransfer::Cancel(Connection* keep)
{
    for (const auto& other : active_)
        if (other.get() != keep)
            other->cancelled = true;
}

void SegmentedTransfer::RestartFile(Connection* keep)
{
    Cancel(keep);
    // Without proof of ranges, Run falls back to one connection until a new 206 arrives.
    proof_.rangesProven = false;
    std::lock_guard<std::mutex> guard(host_.ItemsMutex());
    // The validator is cleared so new connections do not send If-Range for the old version.
    item_->validator.clear();
    item_->Restart();
}

int SegmentedTransfer::SyncPause()
{
    const long long hold = host_.Limiter().Hold().count();
    const bool playerPause = host_.PauseWanted();
    const bool wanted = playerPause || hold > 0;
    for (const auto& connection : active_) {
        if (wanted && playerPause)
            connection->heldByPlayer = true;
        // A connection still reading its answer's head holds in its write callback instead:
        // libcurl paused between two header lines took the rest of the head for body.
        if (connection->paused == wanted || connection->cancelled || !connection->checked)
            continue;
        // Continuing may hand over held bytes at once, and the write callback may hold again.
        connection->paused = wanted;
        if (wanted)
            host_.Curler().PauseTransfer(connection->easy);
        else
            host_.Curler().ContinueTransfer(connection->easy);
    }
    // Returns the wait in the limiter's hold units, capped at kFullWaitMs: a hold of 250 waits
    // 250, one of 5000 waits 1000. A player's pause or no hold waits the full 1000.
    if (hold > 0 && !playerPause)
        return static_cast<int>(std::min<long long>(hold, kFullWaitMs));
    return kFullWaitMs;
}
