#include "platform/PostTransport.h"

#include "seed/PostHTTP.h"

#include <wx/string.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <memory>

// WinHTTP, synchronous. The abort check is asked between the steps: a step under way runs to
// its end or its time-out.
namespace {
// Collector replies are a few hundred bytes; anything this large is not one.
const size_t kMaxResponseBytes = 1024 * 1024;
const DWORD kHttpOk = 200;
const DWORD kReadChunk = 8192;

struct InternetCloser
{
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::wstring Wide(const std::string& utf8)
{
    return wxString::FromUTF8(utf8).ToStdWstring();
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool Fail(PostTransport::Failure* failure, const char* format, long code)
{
    failure->format = format;
    failure->code = code;
    return false;
}

bool Aborted(const std::function<bool()>& abortCheck)
{
    return abortCheck && abortCheck();
}
} // namespace

struct PostTransport::Session
{
    Internet internet;
};

PostTransport::PostTransport(Settings settings) : settings_(std::move(settings)) {}

PostTransport::~PostTransport() = default;

bool PostTransport::Open(Failure* failure)
{
    auto session = std::make_unique<Session>();
    session->internet.reset(::WinHttpOpen(Wide(settings_.userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session->internet)
        return Fail(failure, "FAILED WinHttpOpen[%ld]", static_cast<long>(::GetLastError()));
    const int timeout = static_cast<int>(settings_.phaseTimeoutMs);
    if (!::WinHttpSetTimeouts(session->internet.get(), timeout, timeout, timeout, timeout))
        return Fail(failure, "FAILED WinHttpSetTimeouts[%ld]", static_cast<long>(::GetLastError()));
    session_ = std::move(session);
    return true;
}

bool PostTransport::Exchange(const std::string&, const UrlParts* parts, const std::string& body,
                             const std::function<bool()>& abortCheck, std::string* response, Failure* failure)
{
    if (!session_ && !Open(failure))
        return false;
    if (!parts)
        return Fail(failure, "FAILED WinHttpConnect[%ld]", ERROR_WINHTTP_INVALID_URL);
    Internet connection(::WinHttpConnect(session_->internet.get(), Wide(parts->host).c_str(), parts->port, 0));
    if (!connection)
        return Fail(failure, "FAILED WinHttpConnect[%ld]", static_cast<long>(::GetLastError()));
    const bool secure = Lower(parts->scheme) == "https";
    const std::wstring object = Wide(parts->object.empty() ? "/" : parts->object);
    Internet request(::WinHttpOpenRequest(connection.get(), L"POST", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
        return Fail(failure, "FAILED WinHttpOpenRequest[%ld]", static_cast<long>(::GetLastError()));
    if (body.empty() || Aborted(abortCheck))
        return Fail(failure, "RequestResponse() Unexpected Exception Occurred [%ld]", 0);
    // The collector's own answer decides: a redirect is a failed status, as on Linux.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
        return Fail(failure, "FAILED WinHttpSetOption[%ld]", static_cast<long>(::GetLastError()));
    // The wait for the answer's headers has a time-out of its own, 90 s unless set.
    if (settings_.phaseTimeoutMs > 0) {
        DWORD timeout = static_cast<DWORD>(settings_.phaseTimeoutMs);
        if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout, sizeof timeout))
            return Fail(failure, "FAILED WinHttpSetOption[%ld]", static_cast<long>(::GetLastError()));
    }

    const std::wstring header = Wide(settings_.contentTypeHeader);
    if (!::WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                              const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                              static_cast<DWORD>(body.size()), 0))
        return Fail(failure, "FAILED WinHttpSendRequest[%ld]", static_cast<long>(::GetLastError()));
    if (Aborted(abortCheck))
        return Fail(failure, "RequestResponse() Unexpected Exception Occurred [%ld]", 0);
    if (!::WinHttpReceiveResponse(request.get(), nullptr))
        return Fail(failure, "FAILED WinHttpReceiveResponse[%ld]", static_cast<long>(::GetLastError()));

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return Fail(failure, "FAILED WinHttpQueryHeaders[%ld]", static_cast<long>(::GetLastError()));
    if (status != kHttpOk)
        return Fail(failure, "FAILED Response HTTP STATUS is [%ld]", static_cast<long>(status));

    std::string received;
    char chunk[kReadChunk];
    for (;;) {
        if (Aborted(abortCheck))
            return Fail(failure, "RequestResponse() Unexpected Exception Occurred [%ld]", 0);
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), chunk, sizeof chunk, &got))
            return Fail(failure, "FAILED WinHttpReadData[%ld]", static_cast<long>(::GetLastError()));
        if (got == 0)
            break;
        if (received.size() + got > kMaxResponseBytes)
            return Fail(failure, "FAILED WinHttpReadData[%ld]", ERROR_NOT_ENOUGH_MEMORY);
        received.append(chunk, got);
    }
    response->swap(received);
    return true;
}
