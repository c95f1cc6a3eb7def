#include "tests/support/TestServer.h"

#include <httplib.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

const char* const kHost = "127.0.0.1";
const size_t kBlockSize = 64 * 1024;
// Enough workers that stalled or kept-alive connections never starve a test's next request.
const size_t kWorkerThreads = 32;
const time_t kKeepAliveSeconds = 2;

struct FileEntry
{
    std::shared_ptr<const std::string> content;
    std::string contentType;
    std::string etag;
    std::string lastModified;
};

// Seconds since 1970 of the first file version's Last-Modified; each later version is a minute on.
const time_t kFirstModified = 1700000000;
const time_t kVersionStep = 60;

std::string HttpDate(time_t when)
{
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &when);
#else
    gmtime_r(&when, &parts);
#endif
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// FNV-1a: the same content gets the same tag, as with servers that hash what they serve.
std::string ContentTag(const std::string& content)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : content) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    char text[32];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

struct Redirect
{
    std::string to;
    int status;
};

// A byte slice of a file to send.
struct Slice
{
    uint64_t offset = 0;
    uint64_t length = 0;
};

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Headers that the server library adds itself; they never went over the wire.
bool IsSyntheticHeader(const std::string& lowerName)
{
    return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
           lowerName == "local_port";
}

std::string QueryOf(const httplib::Request& req)
{
    const size_t mark = req.target.find('?');
    return mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
}

// Resolves one Range against a body of `size` bytes. False when it cannot be satisfied.
bool ResolveRange(const std::pair<ssize_t, ssize_t>& range, uint64_t size, Slice& slice)
{
    const ssize_t first = range.first;
    const ssize_t last = range.second;
    if (first < 0 && last < 0) {
        slice = {0, size};
        return true;
    }
    if (first < 0) { // suffix range: the last `last` bytes
        if (last == 0 || size == 0)
            return false;
        const uint64_t wanted = static_cast<uint64_t>(last);
        const uint64_t start = wanted >= size ? 0 : size - wanted;
        slice = {start, size - start};
        return true;
    }
    const uint64_t start = static_cast<uint64_t>(first);
    if (start >= size)
        return false;
    uint64_t end = size - 1;
    if (last >= 0) {
        if (static_cast<uint64_t>(last) < start)
            return false;
        end = std::min<uint64_t>(end, static_cast<uint64_t>(last));
    }
    slice = {start, end - start + 1};
    return true;
}

// Shuts down every accepted connection of the server on `port`, so that Stop() cuts kept-alive
// and running connections at once instead of waiting for their time-outs. The library does not
// expose its connections, so they are found among the process's sockets by their local port.
#ifdef _WIN32
// Winsock has no list of the process's sockets to find them in: a stopped server's kept-alive
// connections end with their time-out, and streams in progress when their handler sees the stop.
void CutConnections(int) {}
#else
void CutConnections(int port)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_in local{};
        socklen_t localSize = sizeof(local);
        sockaddr_in peer{};
        socklen_t peerSize = sizeof(peer);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue; // the listening socket
        ::shutdown(fd, SHUT_RDWR);
    }
}
#endif

}  // namespace

// The request that Handle() recorded on this connection thread, until the logger has seen it.
thread_local const httplib::Request* tHandledRequest = nullptr;

struct TestServer::Impl
{
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenEnded{false};
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopped = false;

    std::map<std::string, FileEntry> files;
    time_t fileVersions = 0;
    std::map<std::string, Redirect> redirects;
    std::map<std::string, FaultSwitches> faults;
    std::map<std::string, PostHandler> postHandlers;
    std::vector<RecordedRequest> requests;
    std::map<std::string, uint64_t> bytesServed;
    // Raised by ReleaseStalls: a stall of the path that began before ends.
    std::map<std::string, uint64_t> releases;

    void Start(int wantedPort);
    void Handle(const httplib::Request& req, httplib::Response& res);
    void Record(const httplib::Request& req);
    // Faults for this request (none when unset or used up); counts down a limited switch.
    FaultSwitches TakeFaults(const std::string& path);
    // How often the path's stalls were released so far.
    uint64_t Releases(const std::string& path);
    // A stall of a request that began at the path's release count `release`: waits up to ms, or
    // less when the server stops or the test releases the path's stalls. False when it stopped.
    bool Pause(int ms, const std::string& path, uint64_t release);
    // Adds (or, for a failed write, takes back) body bytes of a GET.
    void AddServed(const std::string& path, int64_t bytes);
    // A new version of the file, its validators included; caller holds the mutex.
    void PutFile(const std::string& path, FileEntry entry);
    void ServeFile(const httplib::Request& req, httplib::Response& res, const FileEntry& file,
                   const httplib::Ranges& ranges, const FaultSwitches& faults, uint64_t release);
    void ServePost(const httplib::Request& req, httplib::Response& res);
};

void TestServer::Impl::Start(int wantedPort)
{
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // The library's default adds SO_REUSEPORT, which lets a second server share a fixed port and
    // steal half of its connections; a busy port must fail instead.
    server.set_socket_options([](socket_t sock) {
#ifdef _WIN32
        // There SO_REUSEADDR is what lets a second socket take a busy port; this refuses it.
        const BOOL yes = TRUE;
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    const char* const anyPath = ".*";
    server.Get(anyPath, handler);
    server.Post(anyPath, handler);
    server.Put(anyPath, handler);
    server.Patch(anyPath, handler);
    server.Delete(anyPath, handler);
    server.Options(anyPath, handler);
    // Requests the library answers itself (a malformed Range gets 416 before routing) never reach
    // Handle(); the logger sees every answered request, so it records those, just after the answer.
    server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        if (&req != tHandledRequest)
            Record(req);
        tHandledRequest = nullptr;
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("handler failed\n", "text/plain");
    });

    if (wantedPort == 0) {
        port = server.bind_to_any_port(kHost);
        if (port <= 0)
            throw std::runtime_error("test server cannot bind a port");
    } else {
        if (!server.bind_to_port(kHost, wantedPort))
            throw std::runtime_error("test server cannot bind port " + std::to_string(wantedPort));
        port = wantedPort;
    }
    // The socket is bound and listening already, so connections made before the accept loop
    // runs wait in the backlog instead of being refused.
    thread = std::thread([this] {
        server.listen_after_bind();
        listenEnded = true;
    });
    // stop() is ignored until the accept loop runs, so Stop() right after start would hang.
    while (!server.is_running() && !listenEnded)
        std::this_thread::yield();
}

void TestServer::Impl::Record(const httplib::Request& req)
{
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.query = QueryOf(req);
    for (const auto& header : req.headers) {
        const std::string name = LowerCase(header.first);
        if (IsSyntheticHeader(name))
            continue;
        auto found = record.headers.find(name);
        if (found == record.headers.end())
            record.headers.emplace(name, header.second);
        else
            found->second += ", " + header.second;
    }
    record.body = req.body;
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(std::move(record));
}

FaultSwitches TestServer::Impl::TakeFaults(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = faults.find(path);
    if (found == faults.end() || found->second.remaining == 0)
        return FaultSwitches();
    if (found->second.skip > 0) {
        --found->second.skip;
        return FaultSwitches();
    }
    FaultSwitches taken = found->second;
    if (found->second.remaining > 0 && --found->second.remaining == 0)
        faults.erase(found);
    return taken;
}

uint64_t TestServer::Impl::Releases(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    return releases[path];
}

bool TestServer::Impl::Pause(int ms, const std::string& path, uint64_t release)
{
    std::unique_lock<std::mutex> lock(mutex);
    stopSignal.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped || releases[path] != release; });
    return !stopped;
}

void TestServer::Impl::AddServed(const std::string& path, int64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    bytesServed[path] += static_cast<uint64_t>(bytes);
}

void TestServer::Impl::Handle(const httplib::Request& constReq, httplib::Response& res)
{
    // Recorded on arrival, so that a test sees a request that is still stalled.
    Record(constReq);
    tHandledRequest = &constReq;
    // The server hands over its own non-const request; ranges are resolved here rather than by
    // the library, which mishandles ranges past the end of a content provider.
    httplib::Request& req = const_cast<httplib::Request&>(constReq);
    const httplib::Ranges ranges = req.ranges;
    req.ranges.clear();

    const uint64_t release = Releases(req.path);
    const FaultSwitches faults = TakeFaults(req.path);
    if (faults.replacement) {
        FileEntry replaced;
        replaced.content = faults.replacement;
        replaced.etag = ContentTag(*replaced.content);
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = files.find(req.path);
        if (found != files.end()) {
            replaced.contentType = found->second.contentType;
            PutFile(req.path, std::move(replaced));
        }
    }
    if (faults.stallBeforeMs > 0 && !Pause(faults.stallBeforeMs, req.path, release)) {
        res.status = 503;
        return;
    }
    if (req.method == "HEAD" && faults.headStatus != 0) {
        res.status = faults.headStatus;
        return;
    }
    if (faults.status != 0) {
        res.status = faults.status;
        res.set_content("status " + std::to_string(faults.status) + "\n", "text/plain");
        return;
    }

    Redirect redirect;
    FileEntry file;
    bool isRedirect = false;
    bool isFile = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto foundRedirect = redirects.find(req.path);
        if (foundRedirect != redirects.end()) {
            redirect = foundRedirect->second;
            isRedirect = true;
        }
        auto foundFile = files.find(req.path);
        if (foundFile != files.end()) {
            file = foundFile->second;
            isFile = true;
        }
    }
    if (isRedirect) {
        res.set_redirect(redirect.to, redirect.status);
        return;
    }
    if (req.method == "POST") {
        ServePost(req, res);
        return;
    }
    if ((req.method == "GET" || req.method == "HEAD") && isFile) {
        ServeFile(req, res, file, ranges, faults, release);
        return;
    }
    res.status = 404;
    res.set_content("not found\n", "text/plain");
}

void TestServer::Impl::ServePost(const httplib::Request& req, httplib::Response& res)
{
    PostHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = postHandlers.find(req.path);
        if (found != postHandlers.end())
            handler = found->second;
    }
    if (!handler) {
        res.status = 404;
        res.set_content("no handler\n", "text/plain");
        return;
    }
    const std::pair<int, std::string> reply = handler(req.body);
    res.status = reply.first;
    res.set_content(reply.second, "application/json");
}

void TestServer::Impl::ServeFile(const httplib::Request& req, httplib::Response& res, const FileEntry& file,
                                 const httplib::Ranges& ranges, const FaultSwitches& faults,
                                 uint64_t release)
{
    const std::shared_ptr<const std::string> content = file.content;
    const uint64_t size = content->size();
    res.set_header("Accept-Ranges", "bytes");
    const std::string etag = faults.weakEtag ? "W/" + file.etag : file.etag;
    if (!faults.noEtag)
        res.set_header("ETag", etag);
    if (!faults.noLastModified)
        res.set_header("Last-Modified", file.lastModified);
    // A range is for the version the client names; a weak tag never matches.
    bool rangeStillValid = true;
    if (req.has_header("If-Range")) {
        const std::string wanted = req.get_header_value("If-Range");
        rangeStillValid = (!faults.noEtag && !faults.weakEtag && wanted == file.etag) ||
                          (!faults.noLastModified && wanted == file.lastModified);
    }

    Slice slice{0, size};
    res.status = 200;
    // Several ranges in one request get the whole body, which HTTP allows.
    if (ranges.size() == 1 && !faults.ignoreRange && rangeStillValid) {
        if (!ResolveRange(ranges.front(), size, slice)) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            res.set_content("", "text/plain");
            return;
        }
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(slice.offset) + "-" +
                                            std::to_string(slice.offset + slice.length - 1) + "/" +
                                            std::to_string(size));
    }

    const uint64_t announced =
        faults.announceLength >= 0 ? static_cast<uint64_t>(faults.announceLength) : slice.length;
    // The library sends no body for a zero length, so such answers carry none.
    if ((announced == 0 && !faults.noLength) || slice.length == 0) {
        res.set_content("", file.contentType);
        return;
    }

    struct Progress
    {
        uint64_t sent = 0;
        bool stalled = false;
    };
    auto progress = std::make_shared<Progress>();
    const std::string path = req.path;
    // Sends the next block, stopping at the drop and stall points; false closes the connection.
    auto step = [this, content, slice, faults, progress, path, release](httplib::DataSink& sink) {
        Progress& p = *progress;
        if (p.sent >= slice.length)
            return false;
        if (faults.dropAfterBytes >= 0 && p.sent >= static_cast<uint64_t>(faults.dropAfterBytes))
            return false;
        const bool stallPending = faults.stallAfterBytes >= 0 && !p.stalled;
        if (stallPending && p.sent >= static_cast<uint64_t>(faults.stallAfterBytes)) {
            p.stalled = true;
            if (!Pause(faults.stallDuringMs, path, release))
                return false;
        }
        uint64_t count = std::min<uint64_t>(kBlockSize, slice.length - p.sent);
        if (faults.dropAfterBytes >= 0)
            count = std::min<uint64_t>(count, static_cast<uint64_t>(faults.dropAfterBytes) - p.sent);
        if (faults.stallAfterBytes >= 0 && !p.stalled)
            count = std::min<uint64_t>(count, static_cast<uint64_t>(faults.stallAfterBytes) - p.sent);
        // Counted before the write: once the client holds the bytes, a test may already ask.
        AddServed(path, static_cast<int64_t>(count));
        if (!sink.write(content->data() + slice.offset + p.sent, static_cast<size_t>(count))) {
            AddServed(path, -static_cast<int64_t>(count));
            return false;
        }
        p.sent += count;
        return true;
    };

    if (faults.noLength) {
        res.set_chunked_content_provider(file.contentType,
                                         [step, progress, slice](size_t, httplib::DataSink& sink) {
                                             if (progress->sent >= slice.length) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return step(sink);
                                         });
        return;
    }
    const bool shortAnnounce = announced < slice.length;
    res.set_content_provider(static_cast<size_t>(announced), file.contentType,
                             [step, progress, slice, shortAnnounce](size_t, size_t, httplib::DataSink& sink) {
                                 // A short announcement still puts the whole body on the wire.
                                 do {
                                     if (!step(sink))
                                         return false;
                                 } while (shortAnnounce && progress->sent < slice.length);
                                 return true;
                             });
}

TestServer::TestServer() : TestServer(0) {}

TestServer::TestServer(int port) : impl_(std::make_unique<Impl>())
{
    impl_->Start(port);
}

TestServer::~TestServer()
{
    Stop();
}

int TestServer::Port() const
{
    return impl_->port;
}

std::string TestServer::BaseUrl() const
{
    return std::string("http://") + kHost + ":" + std::to_string(impl_->port);
}

std::string TestServer::Url(const std::string& path) const
{
    return BaseUrl() + path;
}

void TestServer::Impl::PutFile(const std::string& path, FileEntry entry)
{
    entry.lastModified = HttpDate(kFirstModified + kVersionStep * fileVersions++);
    files[path] = std::move(entry);
}

void TestServer::AddFile(const std::string& path, std::string content, const std::string& contentType)
{
    FileEntry entry;
    entry.etag = ContentTag(content);
    entry.content = std::make_shared<const std::string>(std::move(content));
    entry.contentType = contentType;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->PutFile(path, std::move(entry));
}

std::string TestServer::Etag(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->files.find(path);
    return found == impl_->files.end() ? std::string() : found->second.etag;
}

std::string TestServer::LastModified(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->files.find(path);
    return found == impl_->files.end() ? std::string() : found->second.lastModified;
}

std::string TestServer::GenerateContent(uint64_t size, uint32_t seed)
{
    // xorshift32: cheap, deterministic, and no run of equal bytes that would hide an offset error.
    uint32_t state = seed ? seed : 0x9E3779B9u;
    std::string content(static_cast<size_t>(size), '\0');
    for (char& byte : content) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFFu);
    }
    return content;
}

void TestServer::AddRedirect(const std::string& from, const std::string& to, int status)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->redirects[from] = Redirect{to, status};
}

void TestServer::SetFaults(const std::string& path, const FaultSwitches& faults)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults[path] = faults;
}

void TestServer::ReleaseStalls(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->releases[path];
        const auto found = impl_->faults.find(path);
        if (found != impl_->faults.end()) {
            found->second.stallBeforeMs = 0;
            found->second.stallAfterBytes = -1;
            found->second.stallDuringMs = 0;
        }
    }
    impl_->stopSignal.notify_all();
}

void TestServer::ClearFaults(const std::string& path)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.erase(path);
}

void TestServer::SetPostHandler(const std::string& path, PostHandler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->postHandlers[path] = std::move(handler);
}

std::vector<RecordedRequest> TestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> TestServer::RequestsFor(const std::string& path) const
{
    std::vector<RecordedRequest> matching;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const RecordedRequest& request : impl_->requests)
        if (request.path == path)
            matching.push_back(request);
    return matching;
}

size_t TestServer::RequestCount(const std::string& path) const
{
    return RequestsFor(path).size();
}

uint64_t TestServer::BytesServed(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->bytesServed.find(path);
    return found == impl_->bytesServed.end() ? 0 : found->second;
}

void TestServer::ClearRecords()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
    impl_->bytesServed.clear();
}

void TestServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
    }
    impl_->stopSignal.notify_all();
    impl_->server.stop();
    CutConnections(impl_->port);
    if (impl_->thread.joinable())
        impl_->thread.join();
}

}  // namespace testsupport
