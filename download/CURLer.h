#pragma once

#include "download/TransferLimits.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <vector>

// The HTTP(S) client for documents, length queries and range downloads. Failures are thrown
// as std::runtime_error with fixed texts; callers log them.
class CURLer
{
public:
    typedef size_t (*WriteFunction)(char* data, size_t size, size_t count, void* context);

    explicit CURLer(const TransferLimits& limits = TransferLimits());
    CURLer(const CURLer&) = delete;
    CURLer& operator=(const CURLer&) = delete;

    // Asked about once a second during in-memory fetches and length queries; true abandons the
    // request, which then fails like any other.
    void SetCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }
    const TransferLimits& Limits() const { return limits_; }

    CURLM* InitMulti();
    // Whole body followed by one zero byte; a body over the limits' size cap fails.
    void FetchToMemory(const wxString& url, std::vector<char>& buffer);
    // Announced length; -1 when none is announced, 0 on any failure (logged).
    double GetContentLength(const wxString& url);
    // A configured easy handle for bytes [start, end) of the URL, owned by the caller.
    CURL* CreateRangeTransfer(const wxString& url, uint64_t timeStamp, void* context, WriteFunction writeFn,
                              uint64_t start, uint64_t end);
    CURLMcode AddTransfer(CURLM* multi, CURL* easy);
    void Perform(CURLM* multi, int& running);
    // Ready sockets, 0 after a second of silence, -1 on a socket error, 1 after a blind
    // one-second sleep when no socket exists yet.
    int Wait(CURLM* multi);
    CURLMsg* ReadInfo(CURLM* multi, int& messagesLeft);
    long GetResponseCode(CURL* easy);
    static bool IsErrorStatus(long status);
    uint64_t GetSpeed(CURL* easy);
    CURLcode PauseTransfer(CURL* easy);
    CURLcode ContinueTransfer(CURL* easy);
    static void CleanupTransfer(CURL** easy);
    static void CleanupMulti(CURLM** multi);

private:
    static size_t AppendToBuffer(char* data, size_t size, size_t count, void* context);
    static size_t Discard(char* data, size_t size, size_t count, void* context);
    static int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // Redirect cap, connect time-out and, for requests whose whole answer is awaited, the
    // low-speed rule and the cancel check.
    void SetBounds(CURL* easy, bool wholeAnswer);

    TransferLimits limits_;
    std::function<bool()> cancelCheck_;
    std::vector<char>* response_ = nullptr;
    const char* userAgent_ = "Brisko";
};
