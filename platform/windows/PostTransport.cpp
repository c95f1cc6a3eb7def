#include "platform/PostTransport.h"

#include "platform/windows/WinHttpRequest.h"
#include "seed/PostHTTP.h"

#include <wx/string.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

// WinHTTP, asynchronous: each step is waited for in slices that look at the abort check and at
// the exchange's deadline, so neither a cancel nor a collector that trickles waits on a step.
namespace {
// Each of the four phases (resolve, connect, send, receive) may take its time-out once; a server
// that keeps trickling bytes must not hold the caller for longer than that.
const long kPhasesPerExchange = 4;
// Collector replies are a few hundred bytes; anything this large is not one.
const size_t kMaxResponseBytes = 1024 * 1024;
const DWORD kHttpOk = 200;
const char* const kAbandoned = "RequestResponse() Unexpected Exception Occurred [%ld]";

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

// A step that did not complete: WinHTTP's failure, the exchange's deadline as the step's time-out,
// or the abort.
bool StepFailed(PostTransport::Failure* failure, const char* format, WinHttpRequest::Outcome outcome, DWORD error)
{
    switch (outcome) {
    case WinHttpRequest::ABORTED:
        return Fail(failure, kAbandoned, 0);
    case WinHttpRequest::TIMED_OUT:
        return Fail(failure, format, ERROR_WINHTTP_TIMEOUT);
    default:
        return Fail(failure, format, static_cast<long>(error));
    }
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
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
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
    const auto deadline = settings_.phaseTimeoutMs > 0
                              ? std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(kPhasesPerExchange * settings_.phaseTimeoutMs)
                              : std::chrono::steady_clock::time_point::max();
    if (!session_ && !Open(failure))
        return false;
    if (!parts)
        return Fail(failure, "FAILED WinHttpConnect[%ld]", ERROR_WINHTTP_INVALID_URL);
    Internet connection(::WinHttpConnect(session_->internet.get(), Wide(parts->host).c_str(), parts->port, 0));
    if (!connection)
        return Fail(failure, "FAILED WinHttpConnect[%ld]", static_cast<long>(::GetLastError()));
    const bool secure = Lower(parts->scheme) == "https";
    const std::wstring object = Wide(parts->object.empty() ? "/" : parts->object);
    // Declared after the connection, so the request is closed first.
    WinHttpRequest request(abortCheck, deadline);
    DWORD error = 0;
    if (!request.Open(connection.get(), L"POST", object, secure ? WINHTTP_FLAG_SECURE : 0, &error))
        return Fail(failure, "FAILED WinHttpOpenRequest[%ld]", static_cast<long>(error));
    if (body.empty() || Aborted(abortCheck))
        return Fail(failure, kAbandoned, 0);
    // The collector's own answer decides: a redirect is a failed status, as on Linux.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS;
    if (!::WinHttpSetOption(request.Handle(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
        return Fail(failure, "FAILED WinHttpSetOption[%ld]", static_cast<long>(::GetLastError()));
    // The wait for the answer's headers has a time-out of its own, 90 s unless set.
    if (settings_.phaseTimeoutMs > 0) {
        DWORD timeout = static_cast<DWORD>(settings_.phaseTimeoutMs);
        if (!::WinHttpSetOption(request.Handle(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout, sizeof timeout))
            return Fail(failure, "FAILED WinHttpSetOption[%ld]", static_cast<long>(::GetLastError()));
    }

    WinHttpRequest::Outcome outcome = request.Send(Wide(settings_.contentTypeHeader), body, &error);
    if (outcome != WinHttpRequest::DONE)
        return StepFailed(failure, "FAILED WinHttpSendRequest[%ld]", outcome, error);
    outcome = request.ReceiveResponse(&error);
    if (outcome != WinHttpRequest::DONE)
        return StepFailed(failure, "FAILED WinHttpReceiveResponse[%ld]", outcome, error);

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.Handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return Fail(failure, "FAILED WinHttpQueryHeaders[%ld]", static_cast<long>(::GetLastError()));
    if (status != kHttpOk)
        return Fail(failure, "FAILED Response HTTP STATUS is [%ld]", static_cast<long>(status));

    std::string received;
    for (;;) {
        DWORD got = 0;
        outcome = request.Read(&received, &got, &error);
        if (outcome != WinHttpRequest::DONE)
            return StepFailed(failure, "FAILED WinHttpReadData[%ld]", outcome, error);
        if (got == 0)
            break;
        if (received.size() > kMaxResponseBytes)
            return Fail(failure, "FAILED WinHttpReadData[%ld]", ERROR_NOT_ENOUGH_MEMORY);
    }
    response->swap(received);
    return true;
}
