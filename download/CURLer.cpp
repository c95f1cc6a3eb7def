/*
 * Wraps libcurl for the downloader: one-shot easy transfers that fetch a document into memory or
 * ask a file's length by HEAD or by a one-byte range, and range transfers the caller drives
 * through a multi handle with Perform, Wait and ReadInfo. Every request passes SetTrustOptions and
 * SetBounds, so only http and https are spoken and redirects, connect time and, for whole answers,
 * stalls are bounded by the TransferLimits given at construction. Header helpers read the last
 * answer's Content-Range, Content-Encoding and validator, and the write callbacks stop a transfer
 * by returning short. Failures surface as exceptions carrying libcurl's text and code.
 */
#include "download/CURLer.h"

#include "Pindle/log/logger"
#include "app/DeploymentSettings.h"
#include "download/TransferFailure.h"

#include <wx/uri.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace {

const long kOn = 1;
const long kOff = 0;
const char* const kIdentityEncoding = "identity";
// The value kept when getinfo writes no status; it counts as success, and in ReadFirstByteTotal as
// a plain 200.
const long kStatusPreset = 200;
// Up to 399 passes, so a 304 or an unfollowed 3xx is not an error; 400 and above fail.
const long kLastAcceptedStatus = 399;
const int kWaitMs = 1000;
// A timer of libcurl's that falls due right at the bound (its speed check runs once a second)
// still ends a silent second.
const int kTimerSlackMs = 50;
// 950 ms: a wait that ended sooner than this returned early.
const auto kSilentSecond = std::chrono::milliseconds(kWaitMs - kTimerSlackMs);
const int kWaitFailed = -1;
const int kWokenEarly = 1;
// libcurl's 16 KiB default costs a receive call, a socket poll and a turn of the worker's loop
// per 16 KiB, which kept downloads behind curl's own tool. 512 KiB takes what a fast link queues
// between two turns; libcurl's upper limit (10 MiB) only adds resident memory.
const long kReceiveBufferSize = 512 * 1024;
const char* const kWebSchemes = "http,https";

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// curl_easy_init gives null on failure; this turns that into an exception.
void CheckHandle(CURL* easy)
{
    if (!easy)
        throw std::runtime_error("Invalid handle of http accessor");
}

// For a timeout this reads "Invalid code of http accessor : Timeout was reached[28]".
std::string CodeText(CURLcode code)
{
    return std::string("Invalid code of http accessor : ") + curl_easy_strerror(code) + "[" + std::to_string(code) +
           "]";
}

std::string StatusText(long status)
{
    return "Unexpected http status code of http accessor [" + std::to_string(status) + "]";
}

void CheckCode(CURLcode code)
{
    if (code != CURLE_OK)
        throw std::runtime_error(CodeText(code));
}

void CheckMultiCode(CURLMcode code)
{
    if (code != CURLM_OK)
        throw std::runtime_error(std::string("Invalid m code of http accessor : ") +
                                 curl_multi_strerror(code) + "[" + std::to_string(code) + "]");
}

void CheckStatus(long status)
{
    if (CURLer::IsErrorStatus(status))
        throw std::runtime_error(StatusText(status));
}

const long kPartialContent = 206;
const long kRangeNotSatisfiable = 416;
const char* const kFirstByteRange = "0-0";

// Strict unsigned decimal that fits a signed 64-bit value.
bool ParseDecimal(const std::string& text, int64_t& value)
{
    // digits10 of int64_t is 18, so at most 18 digits pass and stoll cannot overflow; signs,
    // blanks and 19-digit numbers give false.
    if (text.empty() || text.size() > std::numeric_limits<int64_t>::digits10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(text);
    return true;
}

// The header of the last answer (after redirects), blanks at either end removed.
bool LastHeader(CURL* easy, const char* name, std::string& value)
{
    struct curl_header* header = nullptr;
    // Index 0 and request -1 take the first header of that name in the last request's answer, so
    // headers of redirect answers are not read.
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header || !header->value)
        return false;
    value = header->value;
    const size_t begin = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t");
    // An all-blank value becomes empty and gives false.
    value = begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
    return !value.empty();
}

// A value that can go back into a request header as it is.
bool IsHeaderSafe(const std::string& value)
{
    // Any byte below space or DEL fails, so no CR or LF can reach a header built from the value;
    // bytes 0x80 and up pass.
    for (unsigned char ch : value)
        if (ch < ' ' || ch == 0x7F)
            return false;
    return true;
}

// libcurl wants a well-formed URL; documents may carry blanks or non-ASCII characters.
std::string EscapedUrl(const wxString& url)
{
    return wxURI(url).BuildURI().utf8_string();
}

// Options every kind of request shares after the URL: TLS verification stays libcurl's
// default, against the deployment's CA file when one is configured. URLs come from documents
// and servers, so only http and https are spoken, redirects included: a file:// image or file
// entry would otherwise read local files (/dev/zero without end).
void SetTrustOptions(CURL* easy)
{
    CheckCode(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kWebSchemes));
    CheckCode(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kWebSchemes));
    // A null or empty setting leaves libcurl's built-in CA choice in place.
    const char* bundle = DeploymentSettings::CaBundle();
    if (bundle && *bundle)
        CheckCode(curl_easy_setopt(easy, CURLOPT_CAINFO, bundle));
}

} // namespace

CURLer::CURLer(const TransferLimits& limits) : limits_(limits) {}

// Redirect and connect bounds apply to every request; the low-speed abort and the progress
// callback through which cancelCheck_ can stop a transfer apply only with wholeAnswer. Callers set
// NOPROGRESS on first, so this must run after, or progress stays off.
void CURLer::SetBounds(CURL* easy, bool wholeAnswer)
{
    CheckCode(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits_.maxRedirects));
    CheckCode(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds));
    if (!wholeAnswer)
        return;
    // libcurl aborts when fewer than lowSpeedBytesPerSecond arrive for lowSpeedSeconds in a row.
    CheckCode(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond));
    CheckCode(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds));
    CheckCode(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, kOff));
    CheckCode(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CURLer::OnProgress));
    CheckCode(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this));
}

int CURLer::OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const CURLer* self = static_cast<const CURLer*>(context);
    // Nonzero makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; with no cancelCheck_ set,
    // nothing cancels here.
    return self->cancelCheck_ && self->cancelCheck_() ? 1 : 0;
}

CURLM* CURLer::InitMulti()
{
    CURLM* multi = curl_multi_init();
    if (!multi)
        throw std::runtime_error("Fail to initialize http accessor manager");
    return multi;
}

// AppendToBuffer finds buffer through response_, which is set for the span of this transfer and
// reset on success and on a rethrown runtime_error. On success a '\0' is appended, so the vector
// holds the body length plus one.
void CURLer::FetchToMemory(const wxString& url, std::vector<char>& buffer)
{
    buffer.clear();
    response_ = &buffer;
    EasyHandle easy(curl_easy_init());
    try {
        CheckHandle(easy.get());
        CURL* handle = easy.get();
        CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEDATA, this));
        CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CURLer::AppendToBuffer));
        CheckCode(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, kOn));
        CheckCode(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent_));
        CheckCode(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, kOn));
        CheckCode(curl_easy_setopt(handle, CURLOPT_NOBODY, kOff));
        CheckCode(curl_easy_setopt(handle, CURLOPT_HEADER, kOff));
        const std::string escaped = EscapedUrl(url);
        CheckCode(curl_easy_setopt(handle, CURLOPT_URL, escaped.c_str()));
        SetTrustOptions(handle);
        SetBounds(handle, true);
        // A body whose announced length is over the limit is refused before it arrives;
        // AppendToBuffer covers bodies with no length announced.
        CheckCode(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                                   static_cast<curl_off_t>(limits_.maxBodyBytes)));
        const CURLcode performed = curl_easy_perform(handle);
        if (performed != CURLE_OK) {
            // CURLINFO_OS_ERRNO gives the errno of a failed connect, 0 otherwise.
            long osError = 0;
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
            throw TransferFailure(CodeText(performed), performed, 0, osError);
        }
        long status = kStatusPreset;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // A status of 400 or above fails though the transfer completed; what the body held stays
        // in buffer, without the terminating '\0'.
        if (IsErrorStatus(status))
            throw TransferFailure(StatusText(status), CURLE_OK, status, 0);
        buffer.push_back('\0');
    } catch (const std::runtime_error&) {
        response_ = nullptr;
        easy.reset();
        throw;
    }
    response_ = nullptr;
}

// Logs and returns 0 on any runtime_error, so 0 means both failure and an announced length of 0;
// an answer with no Content-Length gives -1.
double CURLer::GetContentLength(const wxString& url)
{
    try {
        return QueryLength(url);
    } catch (const std::runtime_error& error) {
        Logger::ErrorLog(error.what());
        return 0;
    }
}

double CURLer::QueryLength(const wxString& url)
{
    // EasyHandle frees the handle even when ReadLength throws.
    EasyHandle easy(CreateLengthQuery(url));
    return ReadLength(easy.get(), curl_easy_perform(easy.get()));
}

// Builds a HEAD request whose header lines go to Discard because HEADER is on; the unique_ptr
// frees the handle if an option throws, and release hands ownership to the caller.
CURL* CURLer::CreateLengthQuery(const wxString& url)
{
    EasyHandle easy(curl_easy_init());
    CheckHandle(easy.get());
    CURL* handle = easy.get();
    CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CURLer::Discard));
    CheckCode(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, kOn));
    CheckCode(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent_));
    CheckCode(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, kOn));
    CheckCode(curl_easy_setopt(handle, CURLOPT_NOBODY, kOn));
    CheckCode(curl_easy_setopt(handle, CURLOPT_HEADER, kOn));
    const std::string escaped = EscapedUrl(url);
    CheckCode(curl_easy_setopt(handle, CURLOPT_URL, escaped.c_str()));
    SetTrustOptions(handle);
    SetBounds(handle, true);
    return easy.release();
}

double CURLer::ReadLength(CURL* easy, CURLcode performed)
{
    CheckCode(performed);
    long status = kStatusPreset;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    CheckStatus(status);
    curl_off_t length = -1;
    // libcurl reports -1 when the answer carries no length.
    CheckCode(curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length));
    return static_cast<double>(length);
}

// Returns -1 only when both ways fail: a HEAD that fails, or gives 0 or no length, falls through
// to a one-byte range request, and the HEAD's error is logged only when that fails too.
double CURLer::GetAnnouncedLength(const wxString& url)
{
    std::string headFailure;
    try {
        // Some servers answer HEAD with a length of 0 whatever the file holds.
        const double length = QueryLength(url);
        if (length > 0)
            return length;
    } catch (const std::runtime_error& error) {
        headFailure = error.what();
    }
    try {
        return QueryFirstByteTotal(url);
    } catch (const std::runtime_error& error) {
        if (!headFailure.empty())
            Logger::ErrorLog(headFailure);
        Logger::ErrorLog(error.what());
        return -1;
    }
}

double CURLer::QueryFirstByteTotal(const wxString& url)
{
    // received lives on this frame; EasyHandle, declared after it, frees the handle pointing at it
    // first.
    uint64_t received = 0;
    EasyHandle easy(CreateFirstByteQuery(url, &received));
    return ReadFirstByteTotal(easy.get(), curl_easy_perform(easy.get()));
}

CURL* CURLer::CreateFirstByteQuery(const wxString& url, uint64_t* received)
{
    EasyHandle easy(curl_easy_init());
    CheckHandle(easy.get());
    CURL* handle = easy.get();
    CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEDATA, received));
    CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CURLer::KeepFirstByte));
    CheckCode(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, kOn));
    CheckCode(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent_));
    CheckCode(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, kOn));
    CheckCode(curl_easy_setopt(handle, CURLOPT_NOBODY, kOff));
    CheckCode(curl_easy_setopt(handle, CURLOPT_HEADER, kOff));
    const std::string escaped = EscapedUrl(url);
    CheckCode(curl_easy_setopt(handle, CURLOPT_URL, escaped.c_str()));
    // Byte 0 only: a 206 answer such as "bytes 0-0/52428800" carries the total, 52428800.
    CheckCode(curl_easy_setopt(handle, CURLOPT_RANGE, kFirstByteRange));
    SetTrustOptions(handle);
    SetBounds(handle, true);
    return easy.release();
}

double CURLer::ReadFirstByteTotal(CURL* handle, CURLcode code)
{
    // A write error is the cut after the first byte of a server that sends the whole file.
    if (code != CURLE_WRITE_ERROR)
        CheckCode(code);
    long status = kStatusPreset;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    int64_t first = -1;
    int64_t total = -1;
    // 416 with "bytes */0" is how an empty file answers a range.
    if ((status == kPartialContent || status == kRangeNotSatisfiable) &&
        GetContentRange(handle, first, total) && total >= 0)
        return static_cast<double>(total);
    // A 200 means the range was ignored; its Content-Length is the whole file's size.
    if (status == kStatusPreset) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            return static_cast<double>(length);
    }
    // An error status throws its own text; any other answer without a usable total throws below.
    CheckStatus(status);
    throw std::runtime_error("No total length in http answer [" + std::to_string(status) + "]");
}

// Builds but does not start a ranged GET for bytes start to end inclusive, so 0 and 1048575 ask
// for the first MiB; writeFn receives context as its last argument, and the caller owns the
// returned handle.
CURL* CURLer::CreateRangeTransfer(const wxString& url, uint64_t timeStamp, void* context,
                                  WriteFunction writeFn, uint64_t start, uint64_t end)
{
    const std::string range = std::to_string(start) + "-" + std::to_string(end);
    EasyHandle easy(curl_easy_init());
    CheckHandle(easy.get());
    try {
        CURL* handle = easy.get();
        CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEDATA, context));
        CheckCode(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeFn));
        CheckCode(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, kOn));
        CheckCode(curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent_));
        CheckCode(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, kOn));
        CheckCode(curl_easy_setopt(handle, CURLOPT_NOBODY, kOff));
        CheckCode(curl_easy_setopt(handle, CURLOPT_HEADER, kOff));
        // The stamp defeats caches; it is appended even after an existing query on purpose.
        const wxString full = timeStamp != 0 ? url + "?" + std::to_string(timeStamp) : url;
        const std::string escaped = EscapedUrl(full);
        CheckCode(curl_easy_setopt(handle, CURLOPT_URL, escaped.c_str()));
        CheckCode(curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str()));
        // Ranges count the file's own bytes; an encoded answer is refused, never decoded.
        CheckCode(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, kIdentityEncoding));
        CheckCode(curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, kOff));
        // libcurl passes writeFn at most this buffer's size per call, so the callback must take
        // writes of up to 512 KiB.
        CheckCode(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize));
        SetTrustOptions(handle);
        // The worker watches a file transfer's silence itself, so a pause does not count.
        SetBounds(handle, false);
    } catch (const std::runtime_error& error) {
        // Option failures get the range appended, as in ", range : 0-1048575"; a null handle from
        // CheckHandle above is thrown without it.
        throw std::runtime_error(std::string(error.what()) + ", range : " + range);
    }
    return easy.release();
}

CURLMcode CURLer::AddTransfer(CURLM* multi, CURL* easy)
{
    return curl_multi_add_handle(multi, easy);
}

// Repeats while libcurl asks to be called again; running receives the number of transfers still
// active, also put in the error text.
void CURLer::Perform(CURLM* multi, int& running)
{
    CURLMcode code;
    do {
        code = curl_multi_perform(multi, &running);
    } while (code == CURLM_CALL_MULTI_PERFORM);
    if (code != CURLM_OK)
        throw std::runtime_error(std::string("Fail to perform multiple access of http : ") +
                                 curl_multi_strerror(code) + "[" + std::to_string(code) + "]" +
                                 ", running_num : " + std::to_string(running));
}

int CURLer::Wait(CURLM* multi)
{
    return Wait(multi, kWaitMs);
}

long CURLer::ReceiveBufferSize()
{
    return kReceiveBufferSize;
}

// Returns -1 when poll itself failed, the count of ready descriptors, 1 when the wait ended early
// with nothing ready, or 0 for a full silent second. Waits are capped at one second and any
// shorter timeout is always reported as early, so only a timeout of at least 1000 ms can give 0; a
// 1000 ms wait ending after 300 ms gives 1.
int CURLer::Wait(CURLM* multi, int timeoutMs)
{
    const auto started = std::chrono::steady_clock::now();
    int ready = 0;
    const CURLMcode code = curl_multi_poll(multi, nullptr, 0, std::min(timeoutMs, kWaitMs), &ready);
    if (code == CURLM_UNRECOVERABLE_POLL)
        return kWaitFailed; // errno still tells why poll() failed
    try {
        CheckMultiCode(code);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("Fail to select multiple file descriptor : ") + error.what());
    }
    if (ready > 0)
        return ready;
    // libcurl ends the wait early when one of its own timers is due (a connection or a name
    // lookup under way, before any socket exists): that is work to do, not a silent second.
    if (timeoutMs < kWaitMs || std::chrono::steady_clock::now() - started < kSilentSecond)
        return kWokenEarly;
    return 0;
}

CURLMsg* CURLer::ReadInfo(CURLM* multi, int& messagesLeft)
{
    return curl_multi_info_read(multi, &messagesLeft);
}

// 0 when no answer has been received.
long CURLer::GetResponseCode(CURL* easy)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// 4xx, 5xx and anything higher fail; 1xx to 3xx pass.
bool CURLer::IsErrorStatus(long status)
{
    return status > kLastAcceptedStatus;
}

// The same check and message format the internal option helpers use, open to callers.
void CURLer::CheckOption(CURLcode code)
{
    if (code != CURLE_OK)
        throw std::runtime_error(wxString::Format("Invalid code of http accessor : %s[%d]",
                                                  curl_easy_strerror(code), static_cast<int>(code))
                                     .ToStdString());
}

bool CURLer::IsEncoded(CURL* easy)
{
    std::string value;
    // No Content-Encoding, or one of blanks only, counts as not encoded, as does "Identity" in any
    // case; "gzip" or a list such as "identity, gzip" is encoded.
    if (!LastHeader(easy, "Content-Encoding", value))
        return false;
    return !wxString(value).IsSameAs(kIdentityEncoding, false);
}

bool CURLer::GetContentRange(CURL* easy, int64_t& first, int64_t& total)
{
    std::string value;
    if (!LastHeader(easy, "Content-Range", value))
        return false;
    // bytes <first>-<last>/<total> | bytes */<total>
    const std::string kUnit = "bytes";
    // LastHeader already trimmed the ends; several spaces may still stand between the unit and the
    // span.
    size_t at = value.find_first_not_of(' ');
    if (at == std::string::npos || value.compare(at, kUnit.size(), kUnit) != 0)
        return false;
    at = value.find_first_not_of(' ', at + kUnit.size());
    if (at == std::string::npos)
        return false;
    const size_t slash = value.find('/', at);
    if (slash == std::string::npos)
        return false;
    const std::string span = value.substr(at, slash - at);
    const std::string whole = value.substr(slash + 1);
    int64_t last = -1;
    if (span == "*") {
        first = -1;
    } else {
        const size_t dash = span.find('-');
        if (dash == std::string::npos || !ParseDecimal(span.substr(0, dash), first) ||
            !ParseDecimal(span.substr(dash + 1), last) || last < first)
            return false;
    }
    // The last index must lie below the total, so "bytes 0-1234/1234" fails.
    if (whole == "*")
        total = -1;
    else if (!ParseDecimal(whole, total) || (last >= 0 && last >= total))
        return false;
    return true;
}

// A strong ETag first, else Last-Modified, else empty; a value with control characters is skipped,
// so a bad strong ETag falls back to the date.
wxString CURLer::GetValidator(CURL* easy)
{
    std::string value;
    // A weak tag may not stand in If-Range; the date then does.
    if (LastHeader(easy, "ETag", value) && value.rfind("W/", 0) != 0 && IsHeaderSafe(value))
        return wxString::FromUTF8(value);
    if (LastHeader(easy, "Last-Modified", value) && IsHeaderSafe(value))
        return wxString::FromUTF8(value);
    return wxString();
}

// libcurl's average download rate in bytes per second; a negative or unread value gives 0.
uint64_t CURLer::GetSpeed(CURL* easy)
{
    curl_off_t speed = 0;
    curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return speed > 0 ? static_cast<uint64_t>(speed) : 0;
}

// Pauses both directions; ContinueTransfer lifts both.
CURLcode CURLer::PauseTransfer(CURL* easy)
{
    return curl_easy_pause(easy, CURLPAUSE_ALL);
}

CURLcode CURLer::ContinueTransfer(CURL* easy)
{
    return curl_easy_pause(easy, CURLPAUSE_CONT);
}

// Takes the variable's address so it can null it; a second call on the same variable does nothing.
void CURLer::CleanupTransfer(CURL** easy)
{
    if (easy && *easy) {
        curl_easy_cleanup(*easy);
        *easy = nullptr;
    }
}

void CURLer::CleanupMulti(CURLM** multi)
{
    if (multi && *multi) {
        curl_multi_cleanup(*multi);
        *multi = nullptr;
    }
}

// Wakes a thread blocked in Wait's curl_multi_poll; a null handle is ignored.
void CURLer::Wake(CURLM* multi)
{
    if (multi)
        curl_multi_wakeup(multi);
}

size_t CURLer::AppendToBuffer(char* data, size_t size, size_t count, void* context)
{
    CURLer* self = static_cast<CURLer*>(context);
    // Over the limit fails: with 1 MiB allowed, 1,040,000 bytes held and 16,384 arriving make
    // 1,056,384, past 1,048,576, so nothing is taken.
    const size_t bytes = size * count;
    // A null context or no active response_ takes nothing, which fails the transfer.
    if (!self || !self->response_)
        return 0;
    // A body without a length announced is cut here; returning short fails the transfer.
    if (self->response_->size() + bytes > self->limits_.maxBodyBytes)
        return 0;
    try {
        self->response_->insert(self->response_->end(), data, data + bytes);
    } catch (const std::bad_alloc&) {
        // Returning short makes libcurl end the transfer with a write error.
        return 0;
    }
    return bytes;
}

// Accepts and drops every byte, so a HEAD answer's header lines, passed here because HEADER is on,
// do not end the transfer.
size_t CURLer::Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// received counts every byte offered: one byte, the whole answer to a 0-0 range, passes, and any
// larger total ends the transfer with the write error ReadFirstByteTotal expects.
size_t CURLer::KeepFirstByte(char*, size_t size, size_t count, void* context)
{
    uint64_t& received = *static_cast<uint64_t*>(context);
    received += size * count;
    // Returning short makes libcurl stop the transfer.
    return received <= 1 ? size * count : 0;
}
