#include "download/CURLer.h"

#include "Pindle/log/logger"
#include "app/DeploymentSettings.h"

#include <wx/uri.h>

#include <sys/select.h>

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

const long kOn = 1;
const long kOff = 0;
const long kStatusPreset = 200;
const long kLastAcceptedStatus = 399;
const long kWaitSeconds = 1;
const auto kBlindWait = std::chrono::milliseconds(1000);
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

void CheckHandle(CURL* easy)
{
    if (!easy)
        throw std::runtime_error("Invalid handle of http accessor");
}

void CheckCode(CURLcode code)
{
    if (code != CURLE_OK)
        throw std::runtime_error(std::string("Invalid code of http accessor : ") + curl_easy_strerror(code) +
                                 "[" + std::to_string(code) + "]");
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
        throw std::runtime_error("Unexpected http status code of http accessor [" + std::to_string(status) +
                                 "]");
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
    const char* bundle = DeploymentSettings::CaBundle();
    if (bundle && *bundle)
        CheckCode(curl_easy_setopt(easy, CURLOPT_CAINFO, bundle));
}

} // namespace

CURLer::CURLer(const TransferLimits& limits) : limits_(limits) {}

void CURLer::SetBounds(CURL* easy, bool wholeAnswer)
{
    CheckCode(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits_.maxRedirects));
    CheckCode(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits_.connectTimeoutSeconds));
    if (!wholeAnswer)
        return;
    CheckCode(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond));
    CheckCode(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds));
    CheckCode(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, kOff));
    CheckCode(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CURLer::OnProgress));
    CheckCode(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this));
}

int CURLer::OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const CURLer* self = static_cast<const CURLer*>(context);
    return self->cancelCheck_ && self->cancelCheck_() ? 1 : 0;
}

CURLM* CURLer::InitMulti()
{
    CURLM* multi = curl_multi_init();
    if (!multi)
        throw std::runtime_error("Fail to initialize http accessor manager");
    return multi;
}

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
        CheckCode(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                                   static_cast<curl_off_t>(limits_.maxBodyBytes)));
        CheckCode(curl_easy_perform(handle));
        long status = kStatusPreset;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        CheckStatus(status);
        buffer.push_back('\0');
    } catch (const std::runtime_error& error) {
        response_ = nullptr;
        easy.reset();
        throw std::runtime_error(error.what());
    }
    response_ = nullptr;
}

double CURLer::GetContentLength(const wxString& url)
{
    try {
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
        CheckCode(curl_easy_perform(handle));
        long status = kStatusPreset;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        CheckStatus(status);
        curl_off_t length = -1;
        CheckCode(curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length));
        return static_cast<double>(length);
    } catch (const std::runtime_error& error) {
        Logger::ErrorLog(error.what());
        return 0;
    }
}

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
        CheckCode(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize));
        SetTrustOptions(handle);
        // The worker watches a file transfer's silence itself, so a pause does not count.
        SetBounds(handle, false);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + ", range : " + range);
    }
    return easy.release();
}

CURLMcode CURLer::AddTransfer(CURLM* multi, CURL* easy)
{
    return curl_multi_add_handle(multi, easy);
}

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
    struct timeval limit;
    limit.tv_sec = kWaitSeconds;
    limit.tv_usec = 0;
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptionSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptionSet);
    int highest = -1;
    try {
        CheckMultiCode(curl_multi_fdset(multi, &readSet, &writeSet, &exceptionSet, &highest));
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("Fail to select multiple file descriptor : ") + error.what());
    }
    if (highest == -1) {
        // No socket yet (name resolution, connect in progress): report activity so that
        // the caller performs again instead of counting a time-out.
        std::this_thread::sleep_for(kBlindWait);
        return 1;
    }
    return select(highest + 1, &readSet, &writeSet, &exceptionSet, &limit);
}

CURLMsg* CURLer::ReadInfo(CURLM* multi, int& messagesLeft)
{
    return curl_multi_info_read(multi, &messagesLeft);
}

long CURLer::GetResponseCode(CURL* easy)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

bool CURLer::IsErrorStatus(long status)
{
    return status > kLastAcceptedStatus;
}

uint64_t CURLer::GetSpeed(CURL* easy)
{
    curl_off_t speed = 0;
    curl_easy_getinfo(easy, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return speed > 0 ? static_cast<uint64_t>(speed) : 0;
}

CURLcode CURLer::PauseTransfer(CURL* easy)
{
    return curl_easy_pause(easy, CURLPAUSE_ALL);
}

CURLcode CURLer::ContinueTransfer(CURL* easy)
{
    return curl_easy_pause(easy, CURLPAUSE_CONT);
}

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

size_t CURLer::AppendToBuffer(char* data, size_t size, size_t count, void* context)
{
    CURLer* self = static_cast<CURLer*>(context);
    const size_t bytes = size * count;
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

size_t CURLer::Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}
