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
    // The length for sizing a download. When the length query tells none (HEAD refused, a
    // network blip, no or a zero length), a GET of the first byte, whose Content-Range carries
    // the total. -1 when neither tells it; only then are the failures logged.
    double GetAnnouncedLength(const wxString& url);
    // The two requests of GetAnnouncedLength as easy handles owned by the caller, for callers
    // that run many at once; Read* take the transfer's result and throw where the query fails.
    // received counts the first-byte query's body and must outlive the handle.
    CURL* CreateLengthQuery(const wxString& url);
    static double ReadLength(CURL* easy, CURLcode performed);
    CURL* CreateFirstByteQuery(const wxString& url, uint64_t* received);
    static double ReadFirstByteTotal(CURL* easy, CURLcode performed);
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
    // The same with a shorter bound: a wait that ends on the bound returns 1, never 0.
    int Wait(CURLM* multi, int timeoutMs);
    // Receive buffer of a range transfer, for callers that change it.
    static long ReceiveBufferSize();
    CURLMsg* ReadInfo(CURLM* multi, int& messagesLeft);
    long GetResponseCode(CURL* easy);
    static bool IsErrorStatus(long status);
    // Content-Range of the last answer, "bytes <first>-<last>/<total>" or "bytes */<total>";
    // a part the answer leaves open ("*") is -1. False when there is no such header.
    static bool GetContentRange(CURL* easy, int64_t& first, int64_t& total);
    // The last answer's validator for If-Range: its ETag unless weak, else its Last-Modified;
    // empty when it has neither.
    static wxString GetValidator(CURL* easy);
    // True when the last answer's body is encoded (compressed): its bytes are not the file's.
    static bool IsEncoded(CURL* easy);
    // Throws when setting an option of a transfer failed.
    static void CheckOption(CURLcode code);
    uint64_t GetSpeed(CURL* easy);
    CURLcode PauseTransfer(CURL* easy);
    CURLcode ContinueTransfer(CURL* easy);
    static void CleanupTransfer(CURL** easy);
    static void CleanupMulti(CURLM** multi);
    // Ends a Wait on this multi handle at once, or the next one if none is under way; safe from
    // any thread while the handle lives.
    static void Wake(CURLM* multi);

private:
    double QueryLength(const wxString& url);
    double QueryFirstByteTotal(const wxString& url);
    static size_t AppendToBuffer(char* data, size_t size, size_t count, void* context);
    static size_t Discard(char* data, size_t size, size_t count, void* context);
    static size_t KeepFirstByte(char* data, size_t size, size_t count, void* context);
    static int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // Redirect cap, connect time-out and, for requests whose whole answer is awaited, the
    // low-speed rule and the cancel check.
    void SetBounds(CURL* easy, bool wholeAnswer);

    TransferLimits limits_;
    std::function<bool()> cancelCheck_;
    std::vector<char>* response_ = nullptr;
    const char* userAgent_ = "Brisko";
};
