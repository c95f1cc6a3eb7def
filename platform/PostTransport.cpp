/*
 * Drives one reused libcurl easy handle. Open builds it with fixed options and a header list kept
 * in Session. Each Exchange sets the URL, body and callbacks, performs the POST and turns the
 * outcome into a Failure with fixed text and a code. WriteBody and Progress share a per-call
 * Exchange record through curl's user pointers: WriteBody collects the reply up to a size limit,
 * and Progress watches the byte counters for inactivity and polls the caller's abort check.
 * Exchange opens the session itself when none is open yet.
 */
#include "platform/PostTransport.h"

#include "seed/PostHTTP.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

// libcurl's easy interface stands in for WinHTTP, with the WinHTTP step names in the failures.
namespace {
// Each of the four phases (resolve, connect, send, receive) may take its time-out once; a server
// that keeps trickling bytes must not hold the caller for longer than that.
const long kPhasesPerExchange = 4;
// Collector replies are a few hundred bytes; anything this large is not one.
const size_t kMaxResponseBytes = 1024 * 1024;
const long kHttpOk = 200;

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string Lower(std::string text)
{
    // Each byte goes through unsigned char, since tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Returns false so that callers can record the failure and leave in one return statement.
bool Fail(PostTransport::Failure* failure, const char* format, long code)
{
    failure->format = format;
    failure->code = code;
    return false;
}

// What an exchange in progress needs from its callbacks.
struct Exchange
{
    std::string body;
    bool overflow = false;
    bool idle = false;
    bool aborted = false;
    bool uploaded = false;
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    const std::function<bool()>* abortCheck = nullptr;
    curl_off_t bodySize = 0;
    long phaseTimeoutMs = PostHTTP::kPhaseTimeoutMs;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    // Refusing a chunk by returning 0 makes curl stop with CURLE_WRITE_ERROR. The chunk that would
    // take the body past 1048576 bytes is refused. A failed allocation takes the same way out
    // instead of throwing through curl.
    if (exchange->body.size() + bytes > kMaxResponseBytes) {
        exchange->overflow = true;
        return 0;
    }
    try {
        exchange->body.append(data, bytes);
    } catch (const std::exception&) {
        exchange->overflow = true;
        return 0;
    }
    return bytes;
}

int Progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* exchange = static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    // Activity means any change in the byte counters. A transfer whose counters stand still for
    // phaseTimeoutMs is cut off even when curl's own total time-out has not run out.
    if (dlnow != exchange->lastDown || ulnow != exchange->lastUp) {
        exchange->lastDown = dlnow;
        exchange->lastUp = ulnow;
        exchange->lastActivity = now;
    }
    // Records whether the whole body has gone out, so that a stall can be reported as a send
    // failure or a receive failure.
    exchange->uploaded = ulnow >= exchange->bodySize;
    // An empty std::function is not called.
    if (exchange->abortCheck && *exchange->abortCheck && (*exchange->abortCheck)()) {
        exchange->aborted = true;
        return 1;
    }
    const auto idleMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange->lastActivity).count();
    if (idleMs >= exchange->phaseTimeoutMs) {
        exchange->idle = true;
        return 1;
    }
    return 0;
}
} // namespace

struct PostTransport::Session
{
    std::unique_ptr<CURL, EasyDeleter> root;
    std::unique_ptr<curl_slist, ListDeleter> headers;
};

PostTransport::PostTransport(Settings settings) : settings_(std::move(settings)) {}

PostTransport::~PostTransport() = default;

bool PostTransport::Open(Failure* failure)
{
    auto session = std::make_unique<Session>();
    session->root.reset(curl_easy_init());
    if (!session->root)
        return Fail(failure, "FAILED WinHttpOpen[%ld]", 0);
    CURL* root = session->root.get();
    CURLcode code = CURLE_OK;
    // NOSIGNAL keeps curl's time-outs from using signals, which matters when other threads run.
    // Only http and https are allowed. Redirects are not followed, so a 3xx reply ends as a status
    // failure.
    if ((code = curl_easy_setopt(root, CURLOPT_USERAGENT, settings_.userAgent.c_str())) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_PROTOCOLS_STR, "http,https")) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_FOLLOWLOCATION, 0L)) != CURLE_OK)
        return Fail(failure, "FAILED WinHttpOpen[%ld]", code);
    if (!settings_.caBundle.empty() &&
        (code = curl_easy_setopt(root, CURLOPT_CAINFO, settings_.caBundle.c_str())) != CURLE_OK)
        return Fail(failure, "FAILED WinHttpOpen[%ld]", code);
    // Connecting gets one phase time-out and the whole exchange gets four. With 30000 ms per
    // phase, the transfer is capped at 120000 ms.
    if ((code = curl_easy_setopt(root, CURLOPT_CONNECTTIMEOUT_MS, settings_.phaseTimeoutMs)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_TIMEOUT_MS, kPhasesPerExchange * settings_.phaseTimeoutMs)) !=
            CURLE_OK)
        return Fail(failure, "FAILED WinHttpSetTimeouts[%ld]", code);
    // The list belongs to Session and stays alive for every exchange that hands it to curl.
    session->headers.reset(curl_slist_append(nullptr, settings_.contentTypeHeader.c_str()));
    // No "Expect: 100-continue" round trip before the body. Appending keeps the head.
    if (!session->headers || !curl_slist_append(session->headers.get(), "Expect:"))
        return Fail(failure, "FAILED WinHttpOpen[%ld]", CURLE_OUT_OF_MEMORY);
    session_ = std::move(session);
    return true;
}

bool PostTransport::Exchange(const std::string& url, const UrlParts* parts, const std::string& body,
                             const std::function<bool()>& abortCheck, std::string* response, Failure* failure)
{
    // The session is opened on the first exchange and kept for later ones, and each call sets its
    // options on the same handle again.
    if (!session_ && !Open(failure))
        return false;
    if (!parts)
        return Fail(failure, "FAILED WinHttpConnect[%ld]", CURLE_URL_MALFORMAT);

    CURL* root = session_->root.get();
    ::Exchange exchange;
    exchange.abortCheck = &abortCheck;
    exchange.phaseTimeoutMs = settings_.phaseTimeoutMs;
    exchange.bodySize = static_cast<curl_off_t>(body.size());
    // The scheme goes to curl in lower case so that "HTTPS://" is TLS as well.
    const std::string target = Lower(parts->scheme) + url.substr(parts->scheme.size());
    CURLcode code = CURLE_OK;
    // POSTFIELDS uses the caller's buffer without copying it, so body must stay unchanged until
    // curl_easy_perform returns. That holds within this call.
    if ((code = curl_easy_setopt(root, CURLOPT_URL, target.c_str())) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_HTTPHEADER, session_->headers.get())) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_POST, 1L)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_POSTFIELDSIZE_LARGE, exchange.bodySize)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_POSTFIELDS, body.data())) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_WRITEFUNCTION, WriteBody)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_WRITEDATA, &exchange)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_XFERINFOFUNCTION, Progress)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_XFERINFODATA, &exchange)) != CURLE_OK ||
        (code = curl_easy_setopt(root, CURLOPT_NOPROGRESS, 0L)) != CURLE_OK)
        return Fail(failure, "FAILED WinHttpOpenRequest[%ld]", code);
    // An empty body is refused with the generic text before anything is sent.
    if (body.empty())
        return Fail(failure, "RequestResponse() Unexpected Exception Occurred [%ld]", 0);

    code = curl_easy_perform(root);
    // Curl's codes are grouped by the step they belong to: name lookup and connecting, sending and
    // TLS set-up, reading the body, and receiving the reply.
    switch (code) {
    case CURLE_OK:
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Fail(failure, "FAILED WinHttpConnect[%ld]", code);
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return Fail(failure, "FAILED WinHttpSendRequest[%ld]", code);
    case CURLE_WRITE_ERROR:
        return Fail(failure, "FAILED WinHttpReadData[%ld]", code);
    case CURLE_ABORTED_BY_CALLBACK:
        // An abort by Progress counts as a time-out when the transfer was idle. It is charged to
        // sending while body bytes were still outstanding and to receiving after that. An abort
        // asked for by abortCheck gets the generic text.
        if (exchange.idle && !exchange.uploaded)
            return Fail(failure, "FAILED WinHttpSendRequest[%ld]", CURLE_OPERATION_TIMEDOUT);
        if (exchange.idle)
            return Fail(failure, "FAILED WinHttpReceiveResponse[%ld]", CURLE_OPERATION_TIMEDOUT);
        return Fail(failure, "RequestResponse() Unexpected Exception Occurred [%ld]", code);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
        return Fail(failure, "FAILED WinHttpReceiveResponse[%ld]", code);
    default:
        return Fail(failure, "RequestResponse() Unexpected Exception Occurred [%ld]", code);
    }
    long status = 0;
    if ((code = curl_easy_getinfo(root, CURLINFO_RESPONSE_CODE, &status)) != CURLE_OK)
        return Fail(failure, "FAILED WinHttpQueryHeaders[%ld]", code);
    // Any status but 200, redirects included, fails with the status as the code.
    if (status != kHttpOk)
        return Fail(failure, "FAILED Response HTTP STATUS is [%ld]", status);
    // swap hands the collected reply over without copying it.
    response->swap(exchange.body);
    return true;
}
