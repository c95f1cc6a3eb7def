#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Faults applied to one path of the test server.
struct FaultSwitches {
    int status = 0;                   // answer with this status (and a short body) instead of the file
    int stallBeforeMs = 0;            // wait before sending the headers
    int64_t stallAfterBytes = -1;     // after this many body bytes ...
    int stallDuringMs = 0;            // ... pause this long
    int64_t dropAfterBytes = -1;      // close the connection after this many body bytes
    bool ignoreRange = false;         // answer 200 with the whole body even to a Range request
    bool noLength = false;            // announce no Content-Length (chunked body)
    int64_t announceLength = -1;      // announce this Content-Length instead of the real one
    int headStatus = 0;               // answer HEAD requests with this status (a server refusing HEAD)
    // Validators: every file has an ETag and a Last-Modified, and a Range with an If-Range that
    // matches neither gets the whole file; these switches take them away or weaken the tag.
    bool noEtag = false;
    bool weakEtag = false;
    bool noLastModified = false;
    // The file is replaced by this content, with new validators, just before the request is
    // answered: a file changed on the server between two requests, exactly there.
    std::shared_ptr<const std::string> replacement;
    int remaining = -1;               // apply to the next N requests only, then serve normally (-1: always)
    int skip = 0;                     // serve this many requests normally before the faults apply
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;                           // without the "?"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// In-process HTTP server on 127.0.0.1 serving generated content, with per-path faults and a
// record of every request, so tests can check what went over the wire.
class TestServer
{
public:
    TestServer();                  // ephemeral port
    explicit TestServer(int port);  // fixed port, for program builds with compiled-in URLs
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const;
    std::string BaseUrl() const;                      // "http://127.0.0.1:<port>"
    std::string Url(const std::string& path) const;  // BaseUrl() + path

    // GET and HEAD with Range support (206 + Content-Range, 416 past the end). Adding a path
    // again replaces its content, with new validators: a file changed on the server.
    void AddFile(const std::string& path, std::string content,
                 const std::string& contentType = "application/octet-stream");
    // Deterministic pseudo-random content of the given size.
    static std::string GenerateContent(uint64_t size, uint32_t seed);
    // The validators the path is served with now (ETag quoted, Last-Modified as an HTTP date).
    std::string Etag(const std::string& path) const;
    std::string LastModified(const std::string& path) const;
    void AddRedirect(const std::string& from, const std::string& to, int status = 302);
    void SetFaults(const std::string& path, const FaultSwitches& faults);
    void ClearFaults(const std::string& path);
    // Ends the path's stalls under way and drops its stall switches, the others stay: a test
    // holds a stall until its case is decided instead of waiting out a fixed time.
    void ReleaseStalls(const std::string& path);

    // POST endpoint: the handler gets the request body and returns (status, reply body).
    using PostHandler = std::function<std::pair<int, std::string>(const std::string& body)>;
    void SetPostHandler(const std::string& path, PostHandler handler);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
    size_t RequestCount(const std::string& path) const;
    uint64_t BytesServed(const std::string& path) const;  // body bytes sent for GETs of that path
    void ClearRecords();

    // Stops listening; later connections are refused. The destructor stops as well.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
