/*
 * Serves files over loopback HTTP through one catch-all GET handler. Under one mutex, that handler
 * counts each GET of a path, picks that GET's scripted fault, swaps in a version prepared by
 * SetScript when the script changes the file, and records the answer. The body then leaves through
 * a content provider that can drop or stall part-way. The provider also checks a shared cut flag,
 * which a later change of the file sets. Stalls wait on a condition variable that ReleaseDue,
 * ClearScripts or the destructor wakes, and every change of content gets a new ETag and
 * Last-Modified.
 */
#include "tests/support/FaultScriptServer.h"

#include "tests/support/TestServer.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

const char* const kHost = "127.0.0.1";
const char* const kContentType = "application/octet-stream";
// Largest chunk the provider writes per call; chunks are also clipped at the break point, so the
// break lands exactly.
const size_t kBlockSize = 64 * 1024;
// Four connections, the probe and stalled answers that the client already left.
const size_t kWorkerThreads = 16;
const time_t kKeepAliveSeconds = 1;
// Base for Last-Modified, to which each new version adds kVersionStep seconds, so every version
// gets a distinct, later date at HTTP's one-second resolution.
const time_t kFirstModified = 1700000000;
const time_t kVersionStep = 60;
// Contents the server makes up itself differ from every content a test adds.
const uint32_t kOwnContentSeed = 0x5EED0000u;
// A grown or shrunk file differs in size by this share of it.
const uint64_t kResizeDivisor = 16;

// A byte range of a body given as offset and length; a length of 0 means no bytes.
struct Slice
{
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Formats a time as an HTTP date in UTC, using each platform's reentrant gmtime because handlers
// run on many threads.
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

// Stored blocks only: the content is random and would not shrink, and this costs no time.
std::string Gzip(const std::string& content)
{
    z_stream stream{};
    // 15 window bits plus 16 asks zlib for a gzip header and trailer instead of a zlib one.
    const int kGzipWindowBits = 15 + 16;
    const int kMemLevel = 8;
    if (deflateInit2(&stream, Z_NO_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for the whole output, so one deflate call with Z_FINISH must end
    // the stream; any other result throws.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// One Range against a body of `size` bytes; false when it cannot be satisfied.
bool Resolve(const std::pair<ssize_t, ssize_t>& range, uint64_t size, Slice& slice)
{
    // A negative first is a suffix range: bytes=-300 on 1000 bytes gives offset 700 and length
    // 300. A suffix longer than the body yields the whole body, and an empty body cannot satisfy
    // one.
    if (range.first < 0) {
        if (range.second <= 0 || size == 0)
            return false;
        const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(range.second), size);
        slice = {size - wanted, wanted};
        return true;
    }
    // bytes=900- (second negative) on 1000 bytes gives 900-999. bytes=500-400 is refused, and an
    // end past the body is clamped to its last byte.
    const uint64_t start = static_cast<uint64_t>(range.first);
    if (start >= size)
        return false;
    uint64_t end = size - 1;
    if (range.second >= 0) {
        if (static_cast<uint64_t>(range.second) < start)
            return false;
        end = std::min<uint64_t>(end, static_cast<uint64_t>(range.second));
    }
    slice = {start, end - start + 1};
    return true;
}

// The end is inclusive: offset 200 and length 200 of 1000 give bytes 200-399/1000.
std::string ContentRange(const Slice& slice, uint64_t size)
{
    return "bytes " + std::to_string(slice.offset) + "-" + std::to_string(slice.offset + slice.length - 1) +
           "/" + std::to_string(size);
}

// Short name of a shape for Describe; "?" covers a value outside the enumeration.
const char* ShapeName(ScriptedFault::Shape shape)
{
    switch (shape) {
    case ScriptedFault::AS_ASKED:
        return "as-asked";
    case ScriptedFault::WHOLE_FILE:
        return "whole-file";
    case ScriptedFault::WRONG_START:
        return "wrong-start";
    case ScriptedFault::LONGER:
        return "longer";
    case ScriptedFault::SHORTER:
        return "shorter";
    case ScriptedFault::REPLACED:
        return "replaced";
    case ScriptedFault::GZIP:
        return "gzip";
    case ScriptedFault::STATUS_416:
        return "416";
    case ScriptedFault::STATUS_503:
        return "503";
    }
    return "?";
}

} // namespace

std::string ScriptedFault::Describe() const
{
    std::ostringstream text;
    text << ShapeName(shape);
    if (shape == WRONG_START)
        text << "(shift " << at << ")";
    if (cut == DROP)
        text << "+drop@" << at;
    else if (cut == STALL)
        text << "+stall@" << at << "/" << holdMs << "ms";
    return text.str();
}

// For example, #2 [bytes=0-99, If-Range] as-asked -> 206; the status stays 0 until Handle has
// chosen it.
std::string ServedAnswer::Describe() const
{
    std::ostringstream text;
    text << "#" << number << " [" << (range.empty() ? "no range" : range) << (ifRange ? ", If-Range" : "")
         << "] " << fault.Describe() << " -> " << status;
    return text.str();
}

struct FaultScriptServer::Impl
{
    // State of one path; its fields are read and written only under Impl::mutex.
    struct File
    {
        // Shared with the answers in flight, so a version swap keeps their bytes alive until they
        // finish.
        std::shared_ptr<const std::string> content;
        std::string etag;
        std::string lastModified;
        std::vector<ScriptedFault> script;
        // The versions that the script's changes bring, by the index of their GET; made ahead
        // so that a change costs its request no time.
        std::map<size_t, std::shared_ptr<const std::string>> versionsAhead;
        // GETs since the last SetScript; the n-th GET takes script[n-1].
        int gets = 0;
        // Every GET answered, never cleared, so after a new script the numbers start again at 1.
        std::vector<ServedAnswer> served;
        // Answers still being sent, each with its index in served: a change cuts them, so that
        // no client completes a version the server no longer holds from bytes already under way.
        std::vector<std::pair<std::weak_ptr<std::atomic<bool>>, size_t>> underWay;
    };
    // A stalled answer waiting in WaitHold: due is when ReleaseDue may let it go, and released is
    // set by ReleaseDue or ClearScripts.
    struct Hold
    {
        std::chrono::steady_clock::time_point due;
        bool released = false;
    };

    httplib::Server server;
    std::thread thread;
    // Set when listen_after_bind returns, so the constructor's wait also ends when listening fails
    // at once.
    std::atomic<bool> listenEnded{false};
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool stopped = false;
    std::map<std::string, File> files;
    // One counter across all paths, so no two versions of any files share an ETag.
    uint32_t versions = 0;
    // Counts the contents SetScript generates; each one takes the next seed.
    uint32_t contentsMade = 0;
    // A list, so the iterator that WaitHold keeps to its entry stays valid while other holds are
    // added and erased.
    std::list<Hold> holds;

    // Caller holds the mutex.
    void PutContent(File& file, std::shared_ptr<const std::string> content)
    {
        // For example, the third version overall, holding 1000 bytes, gets ETag "v3-1000" and a
        // Last-Modified three steps after the base.
        ++versions;
        file.content = std::move(content);
        file.etag = "\"v" + std::to_string(versions) + "-" + std::to_string(file.content->size()) + "\"";
        file.lastModified = HttpDate(kFirstModified + kVersionStep * versions);
    }

    void Handle(const httplib::Request& req, httplib::Response& res);
    // Sends body[slice] with the fault's break; runs on the connection's thread.
    void SendBody(httplib::Response& res, std::shared_ptr<const std::string> body, Slice slice,
                  const ScriptedFault& fault, std::shared_ptr<std::atomic<bool>> cut);
    // Waits until the hold is released or the server stops; false when it stopped.
    bool WaitHold(int holdMs);
};

void FaultScriptServer::Impl::Handle(const httplib::Request& constReq, httplib::Response& res)
{
    // The ranges are resolved here: the library mishandles a range past the end of a provider.
    httplib::Request& req = const_cast<httplib::Request&>(constReq);
    // Copied before the clear, so the code below still sees what the client asked. With req.ranges
    // empty, the library sends the provider's bytes under the status set here.
    const httplib::Ranges ranges = req.ranges;
    req.ranges.clear();

    // Defaults to AS_ASKED with no break, which serves GETs past the script and requests of other
    // methods.
    ScriptedFault fault;
    // 1-based index of this GET's entry in served; it stays 0 for other methods, which are neither
    // counted nor recorded.
    size_t record = 0;
    // Shared with this answer's provider, and held weakly in underWay, so a later change can stop
    // the answer.
    const auto cut = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const std::string> content;
    std::string etag;
    std::string lastModified;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = files.find(req.path);
        // An unknown path gets 404 and is neither counted nor recorded.
        if (found == files.end()) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        File& file = found->second;
        if (req.method == "GET") {
            ++file.gets;
            const size_t index = static_cast<size_t>(file.gets) - 1;
            if (index < file.script.size())
                fault = file.script[index];
            // Under the same lock as the count, so every later request meets the new version.
            const auto version = file.versionsAhead.find(index);
            if (version != file.versionsAhead.end()) {
                // The changing GET itself is then served from the new version, and every earlier
                // answer still running is flagged to stop at its next chunk.
                PutContent(file, version->second);
                for (const auto& answer : file.underWay) {
                    if (const auto cutFlag = answer.first.lock()) {
                        *cutFlag = true;
                        file.served[answer.second].cutByChange = true;
                    }
                }
                file.underWay.clear();
            }
            ServedAnswer answer;
            answer.number = file.gets;
            answer.range = req.get_header_value("Range");
            answer.ifRange = req.has_header("If-Range");
            answer.fault = fault;
            file.served.push_back(answer);
            record = file.served.size();
            // Drops the entries whose providers are gone, that is, answers that have ended, before
            // adding this one.
            file.underWay.erase(std::remove_if(file.underWay.begin(), file.underWay.end(),
                                               [](const auto& other) { return other.first.expired(); }),
                                file.underWay.end());
            file.underWay.emplace_back(cut, record - 1);
        }
        // Copies are taken under the lock, so a change during the send does not alter this
        // answer's headers or body.
        content = file.content;
        etag = file.etag;
        lastModified = file.lastModified;
    }
    const uint64_t size = content->size();
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", lastModified);

    // Defaults to the whole content; only the cases below narrow or replace it.
    Slice slice{0, size};
    std::shared_ptr<const std::string> body = content;
    switch (fault.shape) {
    case ScriptedFault::STATUS_416:
        res.status = 416;
        // The unsatisfied-range form of Content-Range; without a 200 or 206 status, no body is
        // sent.
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("", "text/plain");
        break;
    case ScriptedFault::STATUS_503:
        res.status = 503;
        res.set_content("busy\n", "text/plain");
        break;
    // Any Range and If-Range are ignored: the compressed file goes out whole with 200 and no
    // Content-Range.
    case ScriptedFault::GZIP:
        res.status = 200;
        res.set_header("Content-Encoding", "gzip");
        body = std::make_shared<const std::string>(Gzip(*content));
        slice = {0, body->size()};
        break;
    // LONGER and SHORTER come here after their change was applied above, so they send the new
    // version whole.
    case ScriptedFault::WHOLE_FILE:
    case ScriptedFault::LONGER:
    case ScriptedFault::SHORTER:
        res.status = 200;
        break;
    case ScriptedFault::WRONG_START: {
        // Taken from the single Range when it resolves, and otherwise the whole file; for example,
        // bytes=200-399 of 1000 gives offset 200 and length 200.
        Slice asked{0, size};
        if (ranges.size() == 1 && !Resolve(ranges.front(), size, asked))
            asked = {0, size};
        // Moved forward by a share of the asked length, wrapping to the front past the end.
        uint64_t start = asked.offset + std::max<uint64_t>(1, static_cast<uint64_t>(fault.at * asked.length));
        // With at 0.5 the start becomes 300, and the slice 300-499/1000 keeps the asked length;
        // with no Range the start is 500, with 500 bytes. A start at or past the end wraps to 0,
        // or to the middle when the ask began at 0.
        if (start >= size)
            start = asked.offset > 0 ? 0 : size / 2;
        slice = {start, std::min(asked.length, size - start)};
        res.status = 206;
        res.set_header("Content-Range", ContentRange(slice, size));
        break;
    }
    case ScriptedFault::AS_ASKED:
    case ScriptedFault::REPLACED: {
        bool rangeValid = true;
        // A validator that matches neither the current ETag nor Last-Modified, as after a REPLACED
        // change, turns the answer into 200 with the whole file.
        if (req.has_header("If-Range")) {
            const std::string wanted = req.get_header_value("If-Range");
            rangeValid = wanted == etag || wanted == lastModified;
        }
        res.status = 200;
        // Several ranges are not answered as multipart: like no Range at all, they get the whole
        // file with 200.
        if (ranges.size() == 1 && rangeValid) {
            if (!Resolve(ranges.front(), size, slice)) {
                // A single Range that cannot be satisfied, such as one starting past the end, gets
                // 416 with no body.
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", "text/plain");
                break;
            }
            res.status = 206;
            res.set_header("Content-Range", ContentRange(slice, size));
        }
        break;
    }
    }
    // Stored under a second lock because the status is chosen outside the first; files[path] finds
    // the entry that already exists.
    if (record > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        files[req.path].served[record - 1].status = res.status;
    }
    // Only these statuses carry a body; 404, 416 and 503 have already set their content.
    if (res.status == 200 || res.status == 206)
        SendBody(res, body, slice, fault, cut);
}

void FaultScriptServer::Impl::SendBody(httplib::Response& res, std::shared_ptr<const std::string> body,
                                       Slice slice, const ScriptedFault& fault,
                                       std::shared_ptr<std::atomic<bool>> cut)
{
    // An empty slice gets an empty body, so the provider is never set up with a zero length.
    if (slice.length == 0) {
        res.set_content("", kContentType);
        return;
    }
    // Bytes sent before the break: at 0.5 of a 200000-byte slice, the break comes at 100000.
    // Without a break, it is the whole slice, which no offset reaches.
    const uint64_t breakAt =
        fault.cut == ScriptedFault::NONE ? slice.length : static_cast<uint64_t>(fault.at * slice.length);
    // Shared across the provider's calls so that an answer stalls only once.
    auto held = std::make_shared<bool>(false);
    res.set_content_provider(
        static_cast<size_t>(slice.length), kContentType,
        [this, body, slice, fault, breakAt, held, cut](size_t offset, size_t, httplib::DataSink& sink) {
            // Returning false makes the library end the connection part-way.
            if (offset >= breakAt && fault.cut == ScriptedFault::DROP)
                return false;
            // Stalls once at the break; if the server stops during the wait, the answer ends.
            if (offset >= breakAt && fault.cut == ScriptedFault::STALL && !*held) {
                *held = true;
                if (!WaitHold(fault.holdMs))
                    return false;
            }
            // Set by a later change of the file; it stops this answer at the next chunk, also
            // after a stall.
            if (*cut)
                return false;
            uint64_t count = std::min<uint64_t>(kBlockSize, slice.length - offset);
            // Chunks are clipped at the break so exactly breakAt bytes go out first: with breakAt
            // at 100000, the chunks are 65536, then 34464, then the break.
            if (offset < breakAt)
                count = std::min<uint64_t>(count, breakAt - offset);
            return sink.write(body->data() + slice.offset + offset, static_cast<size_t>(count));
        });
}

bool FaultScriptServer::Impl::WaitHold(int holdMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Only the due time comes from holdMs. The wait ends when ReleaseDue or ClearScripts marks the
    // hold, not when the time passes, so without those calls a stall lasts until the server stops.
    holds.push_back(Hold{std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs)});
    const auto hold = std::prev(holds.end());
    released.wait(lock, [&] { return hold->released || stopped; });
    // The waiter erases its own entry under the mutex after waking.
    holds.erase(hold);
    return !stopped;
}

FaultScriptServer::FaultScriptServer() : impl_(std::make_unique<Impl>())
{
    Impl& impl = *impl_;
    // A pool of kWorkerThreads, so stalled answers do not starve the other connections.
    impl.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    impl.server.set_keep_alive_timeout(kKeepAliveSeconds);
    // One catch-all route: Handle looks paths up in files and answers unknown ones with 404.
    impl.server.Get(".*",
                    [&impl](const httplib::Request& req, httplib::Response& res) { impl.Handle(req, res); });
    // Port chosen by the system; Url reads it.
    impl.port = impl.server.bind_to_any_port(kHost);
    if (impl.port <= 0)
        throw std::runtime_error("fault script server cannot bind a port");
    impl.thread = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listenEnded = true;
    });
    // stop() is ignored until the accept loop runs.
    while (!impl.server.is_running() && !impl.listenEnded)
        std::this_thread::yield();
}

FaultScriptServer::~FaultScriptServer()
{
    {
        // Set under the mutex so a waiter cannot miss it between its check and its wait. The
        // notify comes before stop, so stalled providers return false and free their worker
        // threads before the join.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::string FaultScriptServer::Url(const std::string& path) const
{
    return std::string("http://") + kHost + ":" + std::to_string(impl_->port) + path;
}

// Replacing the content through PutContent leaves the script, count and record as they are, and
// does not cut answers of the old version already under way.
void FaultScriptServer::AddFile(const std::string& path, std::string content)
{
    auto shared = std::make_shared<const std::string>(std::move(content));
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->PutContent(impl_->files[path], std::move(shared));
}

void FaultScriptServer::SetScript(const std::string& path, std::vector<ScriptedFault> script)
{
    // Sizes are planned in script order, each from the size the previous change left: 1600 bytes
    // with LONGER then SHORTER give 1700, then 1594. SHORTER removes at most half, so a 1-byte
    // file stays at 1 byte, and REPLACED keeps the size with new bytes.
    uint64_t size = Content(path)->size();
    std::map<size_t, std::shared_ptr<const std::string>> versions;
    for (size_t i = 0; i < script.size(); ++i) {
        if (!script[i].ChangesFile())
            continue;
        const uint64_t step = std::max<uint64_t>(1, size / kResizeDivisor);
        if (script[i].shape == ScriptedFault::LONGER)
            size += step;
        else if (script[i].shape == ScriptedFault::SHORTER)
            size -= std::min(step, size / 2);
        uint32_t seed = 0;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            // Seeds are taken under the lock so calls running at the same time never share one,
            // while generating the content runs outside the lock.
            seed = kOwnContentSeed + impl_->contentsMade++;
        }
        versions[i] = std::make_shared<const std::string>(TestServer::GenerateContent(size, seed));
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Impl::File& file = impl_->files[path];
    file.script = std::move(script);
    file.versionsAhead = std::move(versions);
    // Restarting the count makes the next GET take script[0].
    file.gets = 0;
}

void FaultScriptServer::ClearScripts()
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (auto& entry : impl_->files) {
            entry.second.script.clear();
            entry.second.versionsAhead.clear();
        }
        // Every hold is let go, whether or not its time is up.
        for (Impl::Hold& hold : impl_->holds)
            hold.released = true;
    }
    impl_->released.notify_all();
}

std::shared_ptr<const std::string> FaultScriptServer::Content(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto found = impl_->files.find(path);
    // An unknown path gives a new empty string rather than null, and the path is not added.
    return found == impl_->files.end() ? std::make_shared<const std::string>() : found->second.content;
}

std::vector<ServedAnswer> FaultScriptServer::Served(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto found = impl_->files.find(path);
    return found == impl_->files.end() ? std::vector<ServedAnswer>() : found->second.served;
}

void FaultScriptServer::ReleaseDue()
{
    // One now is taken before locking, and holds not yet due stay held, so the waiting side calls
    // this again later; waiters are notified only when something was released.
    const auto now = std::chrono::steady_clock::now();
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (Impl::Hold& hold : impl_->holds) {
            if (!hold.released && hold.due <= now) {
                hold.released = true;
                any = true;
            }
        }
    }
    if (any)
        impl_->released.notify_all();
}

} // namespace testsupport
