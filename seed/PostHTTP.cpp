/*
 * Sends one JSON POST through PostTransport and keeps the text of the last failure. The transport
 * is built on the first Post from the user agent, content type, CA bundle and phase time-out, then
 * reused. Any failure closes it, so the next Post builds it afresh. SplitUrl uses curl's URL
 * parser to break the URL into the parts handed to the transport.
 */
#include "seed/PostHTTP.h"

#include "platform/PostTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

const char* const PostHTTP::kUserAgent = "ZAVUDUDOZUDEZUDU";
const char* const PostHTTP::kContentTypeHeader = "Content-Type: application/json";

namespace {
const size_t kFailureTextBytes = 2048;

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
    // The cast to unsigned char keeps tolower from seeing a negative char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Copies one URL part, and CurlText frees curl's copy on every path. Returns false when curl has
// no such part.
bool GetPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out)
{
    CurlText text;
    if (curl_url_get(url, part, &text.text, flags) != CURLUE_OK || !text.text)
        return false;
    out = text.text;
    return true;
}
} // namespace

struct PostHTTP::Handles
{
    explicit Handles(PostTransport::Settings settings) : transport(std::move(settings)) {}
    PostTransport transport;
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

// Formats the transport's failure text with its numeric code into a 2048-byte buffer, cutting
// longer text. Always returns false, so callers can return its result directly.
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
    // A missing path leaves path empty rather than failing the split.
    GetPart(handle.get(), CURLUPART_PATH, 0, split.path);
    std::string query;
    if (GetPart(handle.get(), CURLUPART_QUERY, 0, query))
        split.extra = "?" + query;
    try {
        // The port text must parse and lie in 1..65535; anything else fails the split.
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
        // A URL that does not split is still posted: the transport gets the URL with no parts.
        const bool split = SplitUrl(url, parts);
        // Settings are captured only here, so a time-out set after the first post takes effect
        // only once a failure has closed the handles.
        if (!handles_) {
            PostTransport::Settings settings;
            settings.userAgent = kUserAgent;
            settings.contentTypeHeader = kContentTypeHeader;
            settings.caBundle = caBundle_;
            settings.phaseTimeoutMs = phaseTimeoutMs_;
            handles_ = std::make_unique<Handles>(std::move(settings));
        }
        PostTransport::Failure failure;
        if (!handles_->transport.Exchange(url, split ? &parts : nullptr, body, abortCheck_, &response, &failure))
            return Fail(failure.format, failure.code);
        return true;
    } catch (...) {
        return Fail("RequestResponse() Unexpected Exception Occurred [%ld]", 0);
    }
}
