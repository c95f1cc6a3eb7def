#include "download/SingleTransfer.h"

#include "Pindle/log/logger"
#include "download/AnswerHead.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/Errors.h"
#include "download/SpeedLimiter.h"
#include "download/TransferLimits.h"
#include "download/TransferWatch.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace {

const int kFullWaitMs = 1000;
const long kPartialContent = 206;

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

} // namespace

SingleTransfer::SingleTransfer(TransferHost& host, DownloadItem* item, uint64_t timeStamp,
                               SegmentedTransfer::Proof& proof)
    : host_(host), item_(item), timeStamp_(timeStamp), proof_(proof)
{
}

AttemptOutcome SingleTransfer::Run()
{
    const bool whole = !item_->sizeKnown;
    // A whole answer streams from byte 0.
    if (whole && item_->Have() > 0)
        RestartItem();
    CURL* easy = host_.Curler().CreateRangeTransfer(
        item_->url, timeStamp_, this, &SingleTransfer::WriteCallback, item_->Done(), item_->size);
    {
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        CURLer::CleanupTransfer(&item_->transfer);
        item_->transfer = easy;
    }
    if (whole)
        CURLer::CheckOption(curl_easy_setopt(easy, CURLOPT_RANGE, nullptr));
    CURLer::CheckOption(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE,
                                         host_.Limiter().ReceiveBuffer(CURLer::ReceiveBufferSize())));
    // A file that changed since its head was fetched then comes back whole instead of its tail.
    ifRangeSent_ = !whole && item_->Done() > 0 && !item_->validator.empty();
    if (ifRangeSent_) {
        const std::string line = "If-Range: " + item_->validator.utf8_string();
        curl_slist* headers = curl_slist_append(nullptr, line.c_str());
        if (!headers)
            throw std::runtime_error("Invalid handle of http accessor");
        item_->requestHeaders.reset(headers);
        CURLer::CheckOption(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    }
    rangeStart_ = item_->Done();
    streamPos_ = rangeStart_;
    rangeAsked_ = !whole;
    wholeAnswer_ = whole;
    const uint64_t pausesBefore = host_.Pauses();
    const auto failed = [this, pausesBefore] {
        return heldByPlayer_ || host_.Pauses() != pausesBefore ? AttemptOutcome::kInterrupted
                                                               : AttemptOutcome::kFailed;
    };

    TransferWatch watch(host_.Limits());
    watch.Start(streamPos_, TransferWatch::Clock::now());
    MultiMembership membership(host_.Multi(), easy);
    host_.Curler().AddTransfer(host_.Multi(), easy);
    int running = 0;
    host_.Curler().Perform(host_.Multi(), running);
    while (running != 0) {
        SyncPause();
        host_.CheckStop();
        const int ready = host_.Curler().Wait(host_.Multi(), SyncPause());
        if (ready == -1)
            throw std::runtime_error(
                wxString::Format("SelectCURLM Error (%d), System Code : %d", ready, errno).ToStdString());
        if (ready == 0 && !host_.Probe())
            throw unexpected_error();
        host_.Curler().Perform(host_.Multi(), running);
        // A server that keeps the connection and sends nothing, or next to nothing, fails the
        // attempt even while the probe answers.
        const TransferWatch::Verdict verdict =
            watch.Check(streamPos_, transferPaused_, TransferWatch::Clock::now());
        if (verdict != TransferWatch::Verdict::kFine) {
            const bool silent = verdict == TransferWatch::Verdict::kSilent;
            Logger::ErrorLog(wxString::Format(
                silent ? "No data for %ld seconds, retry file : %s"
                       : "Too slow for %ld seconds, retry file : %s",
                silent ? host_.Limits().stallSeconds : host_.Limits().rateWindowSeconds, item_->url));
            return failed();
        }
        host_.Tick();
    }
    // An answer without a body (a 416 says the file's size in its head) is judged here.
    if (!responseChecked_) {
        responseChecked_ = true;
        responseAccepted_ = AcceptResponse();
    }
    if (CURLer::IsErrorStatus(host_.Curler().GetResponseCode(easy)))
        return failed();
    int left = 0;
    CURLMsg* message = host_.Curler().ReadInfo(host_.Multi(), left);
    if (!message || message->msg != CURLMSG_DONE || message->easy_handle != easy ||
        message->data.result != CURLE_OK)
        return failed();
    return host_.FinishFile(item_) ? AttemptOutcome::kComplete : AttemptOutcome::kFailed;
}

void SingleTransfer::RestartItem()
{
    std::lock_guard<std::mutex> guard(host_.ItemsMutex());
    item_->Restart();
}

int SingleTransfer::SyncPause()
{
    const long long hold = host_.Limiter().Hold().count();
    const bool wanted = host_.PauseWanted() || hold > 0;
    if (host_.PauseWanted())
        heldByPlayer_ = true;
    // Before the first byte of the body the write callback holds the transfer instead: libcurl
    // paused between two header lines took the rest of the head for body.
    if (wanted != transferPaused_ && item_->transfer && responseChecked_) {
        // Continuing may hand over held bytes at once, and the write callback may hold again.
        transferPaused_ = wanted;
        if (wanted)
            host_.Curler().PauseTransfer(item_->transfer);
        else
            host_.Curler().ContinueTransfer(item_->transfer);
    }
    // A held transfer wakes when the cap allows it again; a paused one as before.
    if (hold > 0 && !host_.PauseWanted())
        return static_cast<int>(std::min<long long>(hold, kFullWaitMs));
    return kFullWaitMs;
}

size_t SingleTransfer::WriteCallback(char* data, size_t size, size_t count, void* context)
{
    return static_cast<SingleTransfer*>(context)->OnData(data, size * count);
}

size_t SingleTransfer::OnData(const char* data, size_t count)
{
    if (!responseChecked_) {
        responseChecked_ = true;
        responseAccepted_ = AcceptResponse();
    }
    if (!responseAccepted_)
        return 0;
    // libcurl reads on while data waits on the socket; the cap stops it here, and libcurl keeps
    // these bytes and hands them over again once the transfer continues.
    const bool playerPause = host_.PauseWanted();
    if (playerPause || host_.Limiter().Hold().count() > 0) {
        transferPaused_ = true;
        heldByPlayer_ = heldByPlayer_ || playerPause;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t accepted = count;
    if (item_->sizeKnown && streamPos_ + count > item_->size) {
        if (wholeAnswer_) {
            // A whole answer that runs past the file without telling its length is another
            // version of unknown size, or no end at all: the attempt fails, and a later run
            // sizes the file again.
            Logger::ErrorLog("More bytes than announced, restart file : " + item_->url);
            RestartItem();
            return 0;
        } else {
            // A range answer sends nothing past the end it named; the surplus ends the transfer.
            accepted = streamPos_ < item_->size ? static_cast<size_t>(item_->size - streamPos_) : 0;
        }
    }
    size_t written = 0;
    {
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        written = item_->WriteAt(streamPos_, data, accepted);
    }
    streamPos_ += written;
    if (written < accepted)
        host_.WriteFailed(item_);
    host_.Limiter().Take(written);
    host_.SendProgress();
    return written;
}

bool SingleTransfer::AcceptResponse()
{
    CURL* easy = item_->transfer;
    uint64_t shrunk = 0;
    switch (AnswerHead::Judge(easy, *item_, "file", shrunk)) {
    case AnswerHead::Verdict::kShrunk:
        // Nothing asked for exists any more.
        if (host_.AdoptSize(item_, shrunk)) {
            std::lock_guard<std::mutex> guard(host_.ItemsMutex());
            item_->validator.clear();
            item_->Restart();
        }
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
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!rangeAsked_) {
        if (length >= 0 && !host_.FitsOnDisk(item_, static_cast<uint64_t>(length)))
            return false;
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        item_->validator = answered;
        wholeAnswer_ = true;
        return true;
    }
    if (status == kPartialContent) {
        if (!CURLer::GetContentRange(easy, first, total) || first < 0 ||
            static_cast<uint64_t>(first) != rangeStart_) {
            // The bytes on disk are still good; only this answer is not. A second one tells a
            // server that cannot place ranges: the file is taken from 0.
            const bool again = ++proof_.misplaced > 1;
            Logger::ErrorLog(
                wxString::Format(again ? "Unexpected range of http answer, restart file : %s, asked from %llu"
                                       : "Unexpected range of http answer, retry file : %s, asked from %llu",
                                 item_->url, static_cast<unsigned long long>(rangeStart_)));
            if (again)
                RestartItem();
            return false;
        }
        if (total >= 0 && item_->sizeKnown && static_cast<uint64_t>(total) != item_->size)
            return TakeChangedSize(static_cast<uint64_t>(total), answered, rangeStart_);
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        item_->validator = answered;
        return true;
    }
    wholeAnswer_ = true;
    if (rangeStart_ != 0) {
        // The whole file instead of its tail: take it from byte 0 instead of appending it.
        if (ifRangeSent_ && answered != item_->validator)
            Logger::ErrorLog("File changed on http server, restart file : " + item_->url);
        else
            Logger::ErrorLog("Range ignored by http server, restart file : " + item_->url);
        std::lock_guard<std::mutex> guard(host_.ItemsMutex());
        item_->Restart();
        streamPos_ = 0;
    }
    if (length >= 0 && !host_.FitsOnDisk(item_, static_cast<uint64_t>(length)))
        return false;
    std::lock_guard<std::mutex> guard(host_.ItemsMutex());
    item_->validator = answered;
    if (length >= 0 && static_cast<uint64_t>(length) != item_->size) {
        // Another version, or a server that misstates it: the answer is taken whole and its
        // end tells the size.
        Logger::ErrorLog(wxString::Format(
            "Size of http answer changed from %llu to %lld, take the whole answer : %s",
            static_cast<unsigned long long>(item_->size), static_cast<long long>(length), item_->url));
        item_->sizeKnown = false;
    }
    return true;
}

bool SingleTransfer::TakeChangedSize(uint64_t total, const wxString& answered, uint64_t start)
{
    const uint64_t expected = item_->size;
    if (!host_.AdoptSize(item_, total))
        return false;
    std::lock_guard<std::mutex> guard(host_.ItemsMutex());
    item_->validator = answered;
    if (start == 0)
        return true;
    // The bytes on disk are the head of another version: the next attempt starts over.
    Logger::ErrorLog(wxString::Format("Size of http answer changed from %llu to %llu, restart file : %s",
                                      static_cast<unsigned long long>(expected),
                                      static_cast<unsigned long long>(total), item_->url));
    item_->validator.clear();
    item_->Restart();
    return false;
}
