#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// One request of a WinHTTP session opened with WINHTTP_FLAG_ASYNC. Each step is started and then
// waited for in short slices; between them the abort check and the deadline are looked at, and
// either one closes the request at once. The state the status callback writes is shared with the
// callback until WinHTTP reports the handle closing, so a wait that gives up early never leaves
// the callback (or a pending read) with freed memory.
class WinHttpRequest
{
  public:
    enum Outcome {
        DONE,
        FAILED,    // WinHTTP's code in *error
        ABORTED,   // the abort check said so
        TIMED_OUT, // the deadline passed
    };

    WinHttpRequest(std::function<bool()> abortCheck, std::chrono::steady_clock::time_point deadline);
    // Closes the request and waits, bounded, for WinHTTP to let go of it.
    ~WinHttpRequest();
    WinHttpRequest(const WinHttpRequest&) = delete;
    WinHttpRequest& operator=(const WinHttpRequest&) = delete;

    // WinHttpOpenRequest with the status callback attached; false with *error set.
    bool Open(HINTERNET connection, const std::wstring& verb, const std::wstring& object, DWORD flags,
              DWORD* error);
    HINTERNET Handle() const { return request_; }

    // The headers and body are copied: WinHTTP reads them after the call returns.
    Outcome Send(const std::wstring& headers, const std::string& body, DWORD* error);
    Outcome ReceiveResponse(DWORD* error);
    // Appends the next piece of the body to *out; *got 0 is its end.
    Outcome Read(std::string* out, DWORD* got, DWORD* error);

  private:
    struct State;

    static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);
    // Ends a step started with the state reset: its completion, a failure, the abort or the deadline.
    Outcome Await(DWORD completion, DWORD* error);
    // Looked at before each step and after each slice of a wait; closes the request on either,
    // and gives the same answer from then on.
    Outcome Interrupted();
    void Close();

    std::function<bool()> abortCheck_;
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<State> state_;
    HINTERNET request_ = nullptr;
    // Handed to WinHTTP as the context; deleted by the callback once it is attached.
    std::shared_ptr<State>* context_ = nullptr;
    bool callbackOwnsContext_ = false;
    Outcome interrupted_ = DONE;
};
