#include "seed/PostHTTP.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>

const char* const PostHTTP::kUserAgent = "ZAVUDUDOZUDEZUDU";
const char* const PostHTTP::kContentTypeHeader = "Content-Type: application/json";

namespace {
// Each of the four phases (resolve, connect, send, receive) may take its time-out once; a server
// that keeps trickling bytes must not hold the caller for longer than that.
const long kPhasesPerExchange = 4;
// Collector replies are a few hundred bytes; anything this large is not one.
const size_t kMaxResponseBytes = 1024 * 1024;
const size_t kFailureTextBytes = 2048;
const long kHttpOk = 200;

struct EasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText
{
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool GetPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out)
{
    CurlText text;
    if (curl_url_get(url, part, &text.text, flags) != CURLUE_OK || !text.text)
        return false;
    out = text.text;
    return true;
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
    if (dlnow != exchange->lastDown || ulnow != exchange->lastUp) {
        exchange->lastDown = dlnow;
        exchange->lastUp = ulnow;
        exchange->lastActivity = now;
    }
    exchange->uploaded = ulnow >= exchange->bodySize;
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

struct PostHTTP::Handles
{
    std::unique_ptr<CURL, EasyDeleter> root;
    std::unique_ptr<curl_slist, ListDeleter> headers;
};

PostHTTP::PostHTTP(std::string caBundle) : caBundle_(std::move(caBundle)) {}

PostHTTP::~PostHTTP()
{
    Close();
}

void PostHTTP::Close()
{
    handles_.reset();
}

bool PostHTTP::Fail(const char* format, long code)
{
    Close();
    char text[kFailureTextBytes] = {};
    try {
        if (std::snprintf(text, sizeof text, format, code) < 0)
            lastFailure_ = "CombineString Error";
        else
            lastFailure_ = text;
    } catch (...) {
        lastFailure_.clear();
    }
    return false;
}

bool PostHTTP::SplitUrl(const std::string& url, UrlParts& parts)
{
    parts = UrlParts();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    UrlParts split;
    std::string port;
    // curl hands the scheme back in lower case; keep it as written.
    const size_t schemeEnd = url.find(':');
    if (schemeEnd == std::string::npos || !GetPart(handle.get(), CURLUPART_HOST, 0, split.host) ||
        !GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port))
        return false;
    split.scheme = url.substr(0, schemeEnd);
    const std::string scheme = Lower(split.scheme);
    if (scheme != "http" && scheme != "https")
        return false;
    GetPart(handle.get(), CURLUPART_PATH, 0, split.path);
    std::string query;
    if (GetPart(handle.get(), CURLUPART_QUERY, 0, query))
        split.extra = "?" + query;
    try {
        const unsigned long number = std::stoul(port);
        if (number == 0 || number > UINT16_MAX)
            return false;
        split.port = static_cast<uint16_t>(number);
    } catch (const std::exception&) {
        return false;
    }
    split.object = split.path + split.extra;
    parts = split;
    return true;
}

bool PostHTTP::Post(const std::string& url, const std::string& body, std::string& response)
{
    try {
        lastFailure_.clear();
        UrlParts parts;
        const bool split = SplitUrl(url, parts);

        if (!handles_) {
            auto handles = std::make_unique<Handles>();
            handles->root.reset(curl_easy_init());
            if (!handles->root)
                return Fail("FAILED WinHttpOpen[%ld]", 0);
            CURL* root = handles->root.get();
            CURLcode code = CURLE_OK;
            if ((code = curl_easy_setopt(root, CURLOPT_USERAGENT, kUserAgent)) != CURLE_OK ||
                (code = curl_easy_setopt(root, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK ||
                (code = curl_easy_setopt(root, CURLOPT_PROTOCOLS_STR, "http,https")) != CURLE_OK ||
                (code = curl_easy_setopt(root, CURLOPT_FOLLOWLOCATION, 0L)) != CURLE_OK)
                return Fail("FAILED WinHttpOpen[%ld]", code);
            if (!caBundle_.empty() &&
                (code = curl_easy_setopt(root, CURLOPT_CAINFO, caBundle_.c_str())) != CURLE_OK)
                return Fail("FAILED WinHttpOpen[%ld]", code);
            if ((code = curl_easy_setopt(root, CURLOPT_CONNECTTIMEOUT_MS, phaseTimeoutMs_)) != CURLE_OK ||
                (code = curl_easy_setopt(root, CURLOPT_TIMEOUT_MS, kPhasesPerExchange * phaseTimeoutMs_)) !=
                    CURLE_OK)
                return Fail("FAILED WinHttpSetTimeouts[%ld]", code);
            handles->headers.reset(curl_slist_append(nullptr, kContentTypeHeader));
            // No "Expect: 100-continue" round trip before the body. Appending keeps the head.
            if (!handles->headers || !curl_slist_append(handles->headers.get(), "Expect:"))
                return Fail("FAILED WinHttpOpen[%ld]", CURLE_OUT_OF_MEMORY);
            handles_ = std::move(handles);
        }

        if (!split)
            return Fail("FAILED WinHttpConnect[%ld]", CURLE_URL_MALFORMAT);

        CURL* root = handles_->root.get();
        Exchange exchange;
        exchange.abortCheck = &abortCheck_;
        exchange.phaseTimeoutMs = phaseTimeoutMs_;
        exchange.bodySize = static_cast<curl_off_t>(body.size());
        // The scheme goes to curl in lower case so that "HTTPS://" is TLS as well.
        const std::string target = Lower(parts.scheme) + url.substr(parts.scheme.size());
        CURLcode code = CURLE_OK;
        if ((code = curl_easy_setopt(root, CURLOPT_URL, target.c_str())) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_HTTPHEADER, handles_->headers.get())) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_POST, 1L)) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_POSTFIELDSIZE_LARGE, exchange.bodySize)) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_POSTFIELDS, body.data())) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_WRITEFUNCTION, WriteBody)) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_WRITEDATA, &exchange)) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_XFERINFOFUNCTION, Progress)) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_XFERINFODATA, &exchange)) != CURLE_OK ||
            (code = curl_easy_setopt(root, CURLOPT_NOPROGRESS, 0L)) != CURLE_OK)
            return Fail("FAILED WinHttpOpenRequest[%ld]", code);
        if (body.empty())
            return Fail("RequestResponse() Unexpected Exception Occurred [%ld]", 0);

        code = curl_easy_perform(root);
        switch (code) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Fail("FAILED WinHttpConnect[%ld]", code);
        case CURLE_SEND_ERROR:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            return Fail("FAILED WinHttpSendRequest[%ld]", code);
        case CURLE_WRITE_ERROR:
            return Fail("FAILED WinHttpReadData[%ld]", code);
        case CURLE_ABORTED_BY_CALLBACK:
            if (exchange.idle && !exchange.uploaded)
                return Fail("FAILED WinHttpSendRequest[%ld]", CURLE_OPERATION_TIMEDOUT);
            if (exchange.idle)
                return Fail("FAILED WinHttpReceiveResponse[%ld]", CURLE_OPERATION_TIMEDOUT);
            return Fail("RequestResponse() Unexpected Exception Occurred [%ld]", code);
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
            return Fail("FAILED WinHttpReceiveResponse[%ld]", code);
        default:
            return Fail("RequestResponse() Unexpected Exception Occurred [%ld]", code);
        }
        long status = 0;
        if ((code = curl_easy_getinfo(root, CURLINFO_RESPONSE_CODE, &status)) != CURLE_OK)
            return Fail("FAILED WinHttpQueryHeaders[%ld]", code);
        if (status != kHttpOk)
            return Fail("FAILED Response HTTP STATUS is [%ld]", status);
        response.swap(exchange.body);
        return true;
    } catch (...) {
        return Fail("RequestResponse() Unexpected Exception Occurred [%ld]", 0);
    }
}
