#pragma once

#include <curl/curl.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

// The HTTP(S) client for documents, length queries and range downloads. Failures are thrown
// as std::runtime_error with fixed texts; callers log them.
class CURLer
{
public:
    typedef size_t (*WriteFunction)(char* data, size_t size, size_t count, void* context);

    CURLer();
    CURLer(const CURLer&) = delete;
    CURLer& operator=(const CURLer&) = delete;

    CURLM* InitMulti();
    // Whole body followed by one zero byte.
    void FetchToMemory(const wxString& url, std::vector<char>& buffer);
    // Announced length; -1 when none is announced, 0 on any failure (logged).
    double GetContentLength(const wxString& url);
    // A configured easy handle for bytes [start, end) of the URL, owned by the caller.
    CURL* CreateRangeTransfer(const wxString& url, uint64_t timeStamp, void* context, WriteFunction writeFn,
                              uint64_t start, uint64_t end);
    CURLMcode AddTransfer(CURLM* multi, CURL* easy);
    void Perform(CURLM* multi, int& running);
    // Waits at most one second for the transfers' sockets or libcurl's own timers. Returns the
    // number of ready sockets; 1 when libcurl woke the wait early with no socket ready (a
    // connection or name lookup under way, before any socket exists): perform again; 0 only
    // when about a whole second passed with nothing to do; -1 when waiting failed (errno says
    // why). Throws on any other libcurl failure.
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

    std::vector<char>* response_ = nullptr;
    const char* userAgent_ = "Brisko";
};
