#include "platform/windows/WinHttpRequest.h"

#include <algorithm>
#include <utility>

namespace {
// How often a wait looks at the abort check and the deadline.
const DWORD kWaitSliceMs = 50;
// How long a closed request may take to report its end; past it the callback frees the state
// when the end comes. Wine ends a step under way only once its socket does, so a cancel there
// always waits this long.
const DWORD kCloseWaitMs = 500;
const DWORD kReadChunk = 8192;
const DWORD kNotifications = WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
                             WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                             WINHTTP_CALLBACK_FLAG_HANDLES;

struct HandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Event = std::unique_ptr<void, HandleCloser>;

Event ManualResetEvent()
{
    return Event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}
} // namespace

struct WinHttpRequest::State
{
    Event completed = ManualResetEvent();
    Event closing = ManualResetEvent();
    // Written by the callback before it sets `completed`, read once the wait has seen it set.
    DWORD status = 0;
    DWORD error = 0;
    DWORD bytes = 0;
    // What WinHTTP reads or writes while a step is under way.
    std::wstring headers;
    std::string body;
    char buffer[kReadChunk];

    // Before a step starts, when no completion is pending.
    void Reset()
    {
        ::ResetEvent(completed.get());
        status = 0;
        error = 0;
        bytes = 0;
    }
};

void CALLBACK WinHttpRequest::OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length)
{
    auto* holder = reinterpret_cast<std::shared_ptr<State>*>(context);
    if (!holder)
        return;
    State& state = **holder;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state.bytes = length;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
        // The last callback of the handle: its share of the state goes with it.
        const std::shared_ptr<State> last = std::move(*holder);
        delete holder;
        ::SetEvent(last->closing.get());
        return;
    }
    default:
        return;
    }
    state.status = status;
    ::SetEvent(state.completed.get());
}

WinHttpRequest::WinHttpRequest(std::function<bool()> abortCheck, std::chrono::steady_clock::time_point deadline)
    : abortCheck_(std::move(abortCheck)), deadline_(deadline), state_(std::make_shared<State>())
{
}

WinHttpRequest::~WinHttpRequest()
{
    Close();
}

bool WinHttpRequest::Open(HINTERNET connection, const std::wstring& verb, const std::wstring& object, DWORD flags,
                          DWORD* error)
{
    if (!state_->completed || !state_->closing) {
        *error = ::GetLastError();
        return false;
    }
    request_ = ::WinHttpOpenRequest(connection, verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request_) {
        *error = ::GetLastError();
        return false;
    }
    context_ = new std::shared_ptr<State>(state_);
    DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context_);
    if (!::WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value) ||
        ::WinHttpSetStatusCallback(request_, &WinHttpRequest::OnStatus, kNotifications, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
        *error = ::GetLastError();
        return false;
    }
    callbackOwnsContext_ = true;
    return true;
}

WinHttpRequest::Outcome WinHttpRequest::Send(const std::wstring& headers, const std::string& body, DWORD* error)
{
    const Outcome interrupted = Interrupted();
    if (interrupted != DONE)
        return interrupted;
    state_->headers = headers;
    state_->body = body;
    state_->Reset();
    void* data = state_->body.empty() ? WINHTTP_NO_REQUEST_DATA : &state_->body[0];
    const DWORD size = static_cast<DWORD>(state_->body.size());
    // The context goes along again: WinHttpSendRequest sets the handle's context to it.
    if (!::WinHttpSendRequest(request_, state_->headers.c_str(), static_cast<DWORD>(state_->headers.size()), data,
                              size, size, reinterpret_cast<DWORD_PTR>(context_))) {
        *error = ::GetLastError();
        return FAILED;
    }
    return Await(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, error);
}

WinHttpRequest::Outcome WinHttpRequest::ReceiveResponse(DWORD* error)
{
    const Outcome interrupted = Interrupted();
    if (interrupted != DONE)
        return interrupted;
    state_->Reset();
    if (!::WinHttpReceiveResponse(request_, nullptr)) {
        *error = ::GetLastError();
        return FAILED;
    }
    return Await(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, error);
}

WinHttpRequest::Outcome WinHttpRequest::Read(std::string* out, DWORD* got, DWORD* error)
{
    const Outcome interrupted = Interrupted();
    if (interrupted != DONE)
        return interrupted;
    state_->Reset();
    // In asynchronous mode the count comes with the completion only.
    if (!::WinHttpReadData(request_, state_->buffer, sizeof state_->buffer, nullptr)) {
        *error = ::GetLastError();
        return FAILED;
    }
    const Outcome outcome = Await(WINHTTP_CALLBACK_STATUS_READ_COMPLETE, error);
    if (outcome == DONE) {
        *got = state_->bytes;
        out->append(state_->buffer, state_->bytes);
    }
    return outcome;
}

WinHttpRequest::Outcome WinHttpRequest::Await(DWORD completion, DWORD* error)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline_ - std::chrono::steady_clock::now())
                              .count();
        const DWORD slice = static_cast<DWORD>(std::max<long long>(0, std::min<long long>(kWaitSliceMs, left)));
        const DWORD waited = ::WaitForSingleObject(state_->completed.get(), slice);
        if (waited == WAIT_OBJECT_0) {
            if (state_->status == completion)
                return DONE;
            *error = state_->error;
            return FAILED;
        }
        if (waited != WAIT_TIMEOUT) {
            *error = ::GetLastError();
            return FAILED;
        }
        const Outcome interrupted = Interrupted();
        if (interrupted != DONE)
            return interrupted;
    }
}

WinHttpRequest::Outcome WinHttpRequest::Interrupted()
{
    if (interrupted_ != DONE)
        return interrupted_;
    if (abortCheck_ && abortCheck_())
        interrupted_ = ABORTED;
    else if (std::chrono::steady_clock::now() >= deadline_)
        interrupted_ = TIMED_OUT;
    if (interrupted_ != DONE)
        Close();
    return interrupted_;
}

void WinHttpRequest::Close()
{
    if (request_) {
        // Ends a step under way; its completion, if any, and the closing come through the callback.
        ::WinHttpCloseHandle(request_);
        request_ = nullptr;
    }
    if (callbackOwnsContext_)
        ::WaitForSingleObject(state_->closing.get(), kCloseWaitMs);
    else
        delete context_;
    context_ = nullptr;
    callbackOwnsContext_ = false;
}
