// The download worker against single answers that a server may get wrong, each followed by
// healthy ones: the job ends byte-exact with the server's file as it is now, or with the error
// that says why, and never reports a file complete that holds other bytes. And the resume record
// it keeps while it runs.
#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/ResumerInfo.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "tests/support/FakeGame.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::EventRecorder;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteFile;

// Upper bound in milliseconds for every wait in these tests: both pumps in Finish, the PumpUntil
// calls, Hold and the dropped-answer wait. A stuck case then fails instead of hanging.
const int kJobMs = 30000;
const char* const kFilePath = "/f.bin";
const char* const kSecondPath = "/g.bin";
const char* const kConfigPath = "/config.xml";
const uint64_t kSize = 100000;
const uint64_t kGrownSize = 120000;
const uint64_t kShrunkSize = 50000;
// Lies between the two other sizes. It is above kShrunkSize (50000), so resuming from here against
// the shrunk file starts past its end and Healthy answers 416. It is below kSize (100000), so
// 40000 bytes are left to fetch.
const uint64_t kOnDisk = 60000;
// A byte of a trickle every so often: far under the floor the test sets.
const int kTrickleMs = 50;
// With a one-second window and a floor of 1000 bytes, the trickle's one byte every 50 ms (about 20
// bytes a second) falls far under the floor.
const long kTestWindowSeconds = 1;
const uint64_t kTestFloorBytes = 1000;
// More than any disk here holds.
const uint64_t kHugeSize = 1ull << 50;

// What the server does with one request: the n-th request for the file (from 0), the file's
// content now, and the request's range header.
using Ranges = std::vector<std::pair<ssize_t, ssize_t>>;
using Answer = std::function<void(size_t n, const std::string& content, const httplib::Request&, httplib::Response&,
                                  const Ranges& asked)>;

// Answers a range as a healthy server does.
void Healthy(const std::string& content, const Ranges& asked, httplib::Response& response)
{
    // The ETag is derived from the size, for example "\"v100000\"" for the original. A case that
    // puts a head on disk sets the same string as the item's validator, built from the file as it
    // is now.
    response.set_header("ETag", "\"v" + std::to_string(content.size()) + "\"");
    response.set_header("Accept-Ranges", "bytes");
    // With no Range header, the whole content goes out with the default status.
    if (asked.empty()) {
        response.set_content(content, "application/octet-stream");
        return;
    }
    // Only the first range asked for is served; any others are ignored.
    const auto range = asked.front();
    const uint64_t first = static_cast<uint64_t>(range.first);
    if (first >= content.size()) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
        return;
    }
    // An open end (second < 0) runs to the last byte, and a closed end is clipped to it. For
    // example, bytes=60000-100000 on 100000 bytes gives last 99999, so the answer is 206 with
    // "bytes 60000-99999/100000" and 40000 bytes.
    const uint64_t last =
        range.second < 0 ? content.size() - 1 : std::min<uint64_t>(range.second, content.size() - 1);
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                             std::to_string(content.size()));
    response.set_content(content.substr(first, last - first + 1), "application/octet-stream");
}

// A loopback server whose file answers come from the case; the probe always answers.
class AnswerServer
{
  public:
    // Registers the probe path and both file paths, binds a loopback port, then listens on its own
    // thread. It spins until the server runs, so Url and requests work as soon as construction
    // returns.
    AnswerServer()
    {
        server_.Get(kConfigPath, [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<config/>", "text/xml");
        });
        for (const char* path : {kFilePath, kSecondPath})
            server_.Get(path, [this, path](const httplib::Request& request, httplib::Response& response) {
                Answer answer;
                size_t n = 0;
                std::string content;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    // Post-increment makes the first request for a path number 0, which onFirst
                    // and the per-test answers test for.
                    n = count_[path]++;
                    // Records each request's Range header in arrival order, or "(none)" when there
                    // is none. Tests compare these strings to check what was asked.
                    ranges_[path].push_back(request.has_header("Range") ? request.get_header_value("Range")
                                                                        : std::string("(none)"));
                    // Answer and content are copied so the answer runs after the guard is gone. An
                    // answer that calls Hold locks mutex_ itself, and std::mutex cannot be locked
                    // twice by one thread.
                    answer = answers_[path];
                    content = contents_[path];
                }
                // Stops the library from cutting bodies to the asked range itself; the answers
                // do it.
                std::vector<std::pair<ssize_t, ssize_t>> asked = request.ranges;
                const_cast<httplib::Request&>(request).ranges.clear();
                // A path served without an answer behaves as a healthy server.
                if (answer)
                    answer(n, content, request, response, asked);
                else
                    Healthy(content, asked, response);
            });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Busy-waits so that no request can arrive before the listen thread is accepting.
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~AnswerServer()
    {
        // Releases first, so a handler still blocked in Hold returns at once. Without this, stop
        // and join would wait out the whole kJobMs bound.
        Release();
        server_.stop();
        thread_.join();
    }

    // Replaces the path's content and answer; an empty Answer means Healthy. Request counts and
    // recorded ranges are kept.
    void Serve(const std::string& path, std::string content, Answer answer = Answer())
    {
        std::lock_guard<std::mutex> guard(mutex_);
        contents_[path] = std::move(content);
        answers_[path] = std::move(answer);
    }
    // Returns a copy taken under the lock. A path never requested yields an empty list.
    std::vector<std::string> Ranges(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return ranges_[path];
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Holds an answer until Release, so a test decides when a stall ends.
    void Hold()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        // Returns on release or after kJobMs, whichever comes first. released_ is never reset, so
        // after one Release every later Hold returns immediately.
        held_.wait_for(guard, std::chrono::milliseconds(kJobMs), [this] { return released_; });
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        held_.notify_all();
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable held_;
    bool released_ = false;
    std::map<std::string, size_t> count_;
    std::map<std::string, std::vector<std::string>> ranges_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::string> contents_;
};

class Job
{
  public:
    // The fake game is pointed at the probe path, which every AnswerServer answers.
    explicit Job(AnswerServer& server) : game_(server.Url(kConfigPath)) {}
    // Runs Stop over the slot before the items, recorder and lock that were handed to the worker
    // are destroyed, including when an assertion leaves a test early.
    ~Job() { Threader(&slot_, &lock_).Stop(); }

    // Items are owned by owned_, while items_ holds the raw pointers the worker receives; add
    // every item before Start. The announced size is given as a double with an empty second
    // argument.
    DownloadItem* Add(const std::string& url, const std::string& path, uint64_t announced)
    {
        owned_.push_back(std::make_unique<DownloadItem>());
        DownloadItem* item = owned_.back().get();
        item->url = url;
        item->path = path;
        item->SetAnnouncedSize(static_cast<double>(announced), wxString());
        items_.push_back(item);
        return item;
    }

    void Start(const TransferLimits& limits = TransferLimits(), const ResumerInfo* record = nullptr,
               const std::string& recordPath = std::string())
    {
        auto* worker = new DownloadThread(&game_, &items_, &events, &slot_, &lock_);
        worker->SetLimits(limits);
        // One connection keeps a file's requests in sequence, so the second recorded range really
        // is the worker's second request.
        worker->SetConnections(1);
        if (record)
            worker->SetResumeRecord(*record, recordPath);
        slot_ = worker;
        // As an ASSERT inside a void method, a failed start ends Start and marks the test failed.
        ASSERT_TRUE(Threader(&slot_, &lock_).Start());
    }
    // Succeeds only if a complete or ended event arrives, and then the slot goes back to nullptr
    // under lock_, each within kJobMs.
    bool Finish()
    {
        return PumpUntil([&] { return events.Has(ID_DOWNLOAD_COMPLETE) || events.Has(ID_DOWNLOAD_ENDED); },
                         kJobMs) &&
               PumpUntil(
                   [&] {
                       wxCriticalSectionLocker locker(lock_);
                       return slot_ == nullptr;
                   },
                   kJobMs);
    }
    void RequestStop() { Threader(&slot_, &lock_).RequestStop(); }
    void Pause() { Threader(&slot_, &lock_).Pause(); }
    void Resume() { Threader(&slot_, &lock_).Resume(); }
    // The message of the error record, empty when there is none.
    std::string Error() const
    {
        // Returns the message of the first STATUS_ERROR entry, such as "E_UNEXPECTED", so the
        // cases can compare keys.
        for (const EventRecorder::Entry& entry : events.Events())
            if (entry.status.GetCode() == STATUS_ERROR)
                return entry.status.GetMessage().ToStdString();
        return std::string();
    }

    EventRecorder events;

  private:
    testsupport::FakeGame game_;
    std::vector<std::unique_ptr<DownloadItem>> owned_;
    std::vector<DownloadItem*> items_;
    Thread* slot_ = nullptr;
    wxCriticalSection lock_;
};

TEST(DownloadAnswers, EachWrongAnswerEndsByteExactOrWithItsError)
{
    // Different seeds give the three versions different bytes, so a file that matches one of them
    // cannot match another by chance.
    const std::string original = TestServer::GenerateContent(kSize, 1);
    const std::string grown = TestServer::GenerateContent(kGrownSize, 2);
    const std::string shrunk = TestServer::GenerateContent(kShrunkSize, 3);
    // Wraps a wrong answer so that only request 0 gets it, and every retry is answered healthily.
    const auto onFirst = [](Answer wrong) {
        return [wrong](size_t n, const std::string& content, const httplib::Request& request,
                       httplib::Response& response, const Ranges& asked) {
            if (n == 0)
                wrong(n, content, request, response, asked);
            else
                Healthy(content, asked, response);
        };
    };
    // Lets the trickle provider quit once the job is over. At one byte per 50 ms, 100000 bytes
    // would otherwise hold the server's stop for about 5000 seconds.
    std::atomic<bool> over{false};
    const struct
    {
        const char* name;
        std::string now;    // the file on the server
        uint64_t onDisk;    // head of the original already on disk
        Answer answer;
        std::string result; // empty: the job ends with error
        const char* error;
        const char* secondRange; // what the second request asks for; null: not checked
    } cases[] = {
        {"a longer whole answer with its length is the file as it is now", grown, 0,
         onFirst([](size_t, const std::string& content, const httplib::Request&, httplib::Response& response, const Ranges&) {
             response.set_content(content, "application/octet-stream");
         }),
         grown, "", nullptr},
        {"a longer whole answer without a length is another version, never cut to the old size", grown, 0,
         [](size_t, const std::string& content, const httplib::Request&, httplib::Response& response, const Ranges&) {
             // Sends the grown file in chunks of at most 8192 bytes with no Content-Length. This
             // is not wrapped in onFirst, so every attempt gets it.
             response.set_chunked_content_provider("application/octet-stream",
                                                   [content](size_t offset, httplib::DataSink& sink) {
                                                       if (offset < content.size())
                                                           sink.write(content.data() + offset,
                                                                      std::min<size_t>(8192, content.size() - offset));
                                                       else
                                                           sink.done();
                                                       return true;
                                                   });
         },
         "", "E_UNEXPECTED", nullptr},
        {"a 206 from another start keeps the bytes on disk", original, kOnDisk,
         onFirst([](size_t, const std::string& content, const httplib::Request&, httplib::Response& response, const Ranges&) {
             // Answers the resume for 60000 onward with bytes 0-99. The case expects the retry to
             // ask from 60000 again rather than drop the head.
             response.status = 206;
             response.set_header("Content-Range", "bytes 0-99/" + std::to_string(content.size()));
             response.set_content(content.substr(0, 100), "application/octet-stream");
         }),
         original, "", "bytes=60000-100000"},
        {"416 after the file shrank takes the new size", shrunk, kOnDisk, Answer(), shrunk, "", nullptr},
        {"an encoded answer is refused, not stored", original, kOnDisk,
         onFirst([](size_t, const std::string& content, const httplib::Request&, httplib::Response& response,
                    const Ranges& asked) {
             Healthy(content, asked, response);
             response.set_header("Content-Encoding", "gzip");
         }),
         original, "", "bytes=60000-100000"},
        {"a trickle under the floor is retried", original, 0,
         onFirst([&over](size_t, const std::string& content, const httplib::Request&, httplib::Response& response,
                         const Ranges&) {
             // This ETag differs from the "\"v100000\"" that the healthy retries send.
             response.set_header("ETag", "\"v\"");
             response.set_content_provider(content.size(), "application/octet-stream",
                                           [&over, content](size_t offset, size_t, httplib::DataSink& sink) {
                                               if (over)
                                                   return false;
                                               std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleMs));
                                               sink.write(content.data() + offset, 1);
                                               return true;
                                           });
         }),
         original, "", nullptr},
        {"a size no disk holds ends with a full disk", original, 0,
         [](size_t, const std::string& content, const httplib::Request&, httplib::Response& response, const Ranges&) {
             // Announces 2^50 bytes. Only the content is written at offset 0; the next call comes
             // at offset content.size() and returns false, which ends the body.
             response.set_content_provider(kHugeSize, "application/octet-stream",
                                           [content](size_t offset, size_t, httplib::DataSink& sink) {
                                               return offset < content.size() &&
                                                      sink.write(content.data(), content.size());
                                           });
         },
         "", "E_DISKFULL", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh server, directory, job and log capture. Only over is shared, so
        // it is reset here.
        over = false;
        testsupport::LogCapture log;
        const auto logText = [&log] {
            std::string text;
            for (const std::string& line : log.Lines())
                text += line + "\n";
            return text;
        };
        AnswerServer server;
        server.Serve(kFilePath, c.now, c.answer);
        TempDir temp;
        const std::string path = temp.File("f.bin");
        Job job(server);
        DownloadItem* item = job.Add(server.Url(kFilePath), path, kSize);
        // Puts the original's first onDisk bytes on disk and marks them as the item's head. The
        // validator is set to the ETag Healthy gives for the file as it is now, for example
        // "\"v50000\"" in the shrunk case.
        if (c.onDisk > 0) {
            WriteFile(path, original.substr(0, c.onDisk));
            item->TakeHead(c.onDisk);
            item->validator = "\"v" + std::to_string(c.now.size()) + "\"";
        }
        TransferLimits limits;
        limits.rateWindowSeconds = kTestWindowSeconds;
        limits.rateFloorBytes = kTestFloorBytes;
        job.Start(limits);
        const bool finished = job.Finish();
        // Set before the assertion, so the trickle stops even when Finish failed and the server is
        // about to be destroyed.
        over = true;
        ASSERT_TRUE(finished);
        // Error cases must end without a complete event and with exactly the expected key; byte
        // checks do not apply to them.
        if (c.result.empty()) {
            EXPECT_FALSE(job.events.Has(ID_DOWNLOAD_COMPLETE));
            EXPECT_EQ(job.Error(), c.error) << logText();
            continue;
        }
        std::string asked;
        for (const std::string& range : server.Ranges(kFilePath))
            asked += range + " ";
        // On failure, prints the error, every range asked and the captured log.
        ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE)) << job.Error() << ", asked " << asked << "\n" << logText();
        const std::string got = ReadFile(path);
        EXPECT_EQ(got.size(), c.result.size());
        EXPECT_TRUE(got == c.result) << "first difference at " << testsupport::FirstDifference(got, c.result);
        const std::vector<std::string> ranges = server.Ranges(kFilePath);
        // Checks only the second request; for example, the 206-from-another-start case must ask
        // "bytes=60000-100000" again.
        if (c.secondRange) {
            ASSERT_GE(ranges.size(), 2u);
            EXPECT_EQ(ranges[1], c.secondRange);
        }
    }
}

// The record says what is on disk while the worker runs: saved at once, at each file boundary,
// and when the job ends, claiming no byte the file does not hold.
TEST(DownloadRecord, IsKeptCurrentWhileTheWorkerRuns)
{
    const std::string first = TestServer::GenerateContent(kSize, 4);
    const std::string second = TestServer::GenerateContent(kSize, 5);
    AnswerServer server;
    server.Serve(kFilePath, first);
    // The second file's first request blocks until Release, so the job waits just after the first
    // file is done.
    server.Serve(kSecondPath, second,
                 [&server](size_t n, const std::string& content, const httplib::Request&,
                           httplib::Response& response, const Ranges& asked) {
                     if (n == 0)
                         server.Hold();
                     Healthy(content, asked, response);
                 });
    TempDir temp;
    const std::string recordPath = temp.File("resumer.xml");
    ResumerInfo record;
    record.downloadDir = temp.Path();
    // Each record entry carries its URL and, as its hash, the size written as decimal text.
    for (const char* name : {kFilePath, kSecondPath}) {
        ResumeFile file;
        file.url = server.Url(name);
        file.hash = std::to_string(kSize);
        record.files.push_back(file);
    }
    Job job(server);
    job.Add(server.Url(kFilePath), temp.File("f.bin"), kSize);
    job.Add(server.Url(kSecondPath), temp.File("g.bin"), kSize);
    job.Start(TransferLimits(), &record, recordPath);
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const EventRecorder::Entry& entry : job.events.Events())
                if (entry.status.GetCode() == STATUS_FILE_DONE)
                    return true;
            return false;
        },
        kJobMs));
    // The second file's answer is held: the record saved once the first file was flushed says
    // so while the job still runs.
    ResumerInfo midway;
    // The record is written from the worker's thread, so it is reloaded until it lists both files
    // and claims all of the first.
    ASSERT_TRUE(PumpUntil(
        [&] {
            midway = ResumerInfo::Load(recordPath);
            return midway.files.size() == 2 && midway.files[0].downloadedSize == kSize;
        },
        kJobMs));
    EXPECT_EQ(midway.files[1].downloadedSize, 0u);

    // The stop is requested before Release, so the held answer returns to a worker that is already
    // stopping. g.bin may then hold part of the second file.
    job.RequestStop();
    server.Release();
    ASSERT_TRUE(job.Finish());
    const ResumerInfo ended = ResumerInfo::Load(recordPath);
    ASSERT_EQ(ended.files.size(), 2u);
    EXPECT_EQ(ended.files[0].downloadedSize, kSize);
    const std::string onDisk = ReadFile(temp.File("g.bin"));
    // The claim for g.bin may not exceed its length on disk, and the claimed bytes must be the
    // file's first bytes.
    ASSERT_LE(ended.files[1].downloadedSize, onDisk.size());
    EXPECT_EQ(onDisk.substr(0, ended.files[1].downloadedSize), second.substr(0, ended.files[1].downloadedSize));
}

// The complete record goes out before the last flush; the record the worker leaves still claims
// every byte, so a crash during the extraction fetches nothing again.
TEST(DownloadRecord, ClaimsEveryFileOnceTheCompletedWorkerHasLeft)
{
    const std::string first = TestServer::GenerateContent(kSize, 6);
    const std::string second = TestServer::GenerateContent(kSize, 7);
    AnswerServer server;
    server.Serve(kFilePath, first);
    server.Serve(kSecondPath, second);
    TempDir temp;
    const std::string recordPath = temp.File("resumer.xml");
    ResumerInfo record;
    record.downloadDir = temp.Path();
    Job job(server);
    // These entries carry only URLs, unlike the record in the previous test.
    for (const auto& [name, file] : {std::pair{kFilePath, "f.bin"}, std::pair{kSecondPath, "g.bin"}}) {
        ResumeFile entry;
        entry.url = server.Url(name);
        record.files.push_back(entry);
        job.Add(server.Url(name), temp.File(file), kSize);
    }
    job.Start(TransferLimits(), &record, recordPath);
    ASSERT_TRUE(job.Finish());
    ASSERT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE));
    const ResumerInfo ended = ResumerInfo::Load(recordPath);
    ASSERT_EQ(ended.files.size(), 2u);
    for (const ResumeFile& file : ended.files)
        EXPECT_EQ(file.downloadedSize, kSize) << file.url;
    EXPECT_EQ(ReadFile(temp.File("g.bin")), second);
}

// A server gives up on a connection the player held too long (its send time-out): each such drop
// is a reconnect, not one of the file's three failed attempts.
TEST(DownloadPauses, ConnectionsDroppedDuringPausesAreNoFailedAttempts)
{
    const std::string content = TestServer::GenerateContent(kSize, 6);
    const uint64_t kFirstBytes = 4096;
    // Four drops against three attempts: if each drop counted as a failed attempt, the file would
    // end in error instead of completing.
    const size_t kDroppedAnswers = 4; // more than the attempts a file has
    std::mutex mutex;
    std::condition_variable changed;
    size_t started = 0; // answers that sent their first bytes
    bool drop = false;  // the answer under way may end
    AnswerServer server;
    server.Serve(kFilePath, content,
                 [&](size_t n, const std::string& body, const httplib::Request&, httplib::Response& response,
                     const Ranges& asked) {
                     if (n >= kDroppedAnswers) {
                         Healthy(body, asked, response);
                         return;
                     }
                     response.set_content_provider(
                         body.size(), "application/octet-stream",
                         [&, body](size_t offset, size_t, httplib::DataSink& sink) {
                             // The first call sends 4096 bytes and counts the answer as started.
                             // The next call, at offset 4096, blocks below until the test allows
                             // the drop.
                             if (offset == 0) {
                                 sink.write(body.data(), kFirstBytes);
                                 std::lock_guard<std::mutex> guard(mutex);
                                 ++started;
                                 changed.notify_all();
                                 return true;
                             }
                             std::unique_lock<std::mutex> guard(mutex);
                             // Bounded, so a job that ended early never holds the server's stop.
                             changed.wait_for(guard, std::chrono::milliseconds(kJobMs), [&] { return drop; });
                             // Cleared so that the next answer waits for its own signal instead of
                             // dropping at once.
                             drop = false;
                             return false; // the connection is closed mid-body
                         });
                 });
    TempDir temp;
    Job job(server);
    job.Add(server.Url(kFilePath), temp.File("f.bin"), kSize);
    job.Start();
    // For each of the four answers, the loop waits until its first bytes are out, pauses, lets the
    // connection drop, then resumes. Answer number 4 onward is healthy and finishes the file.
    for (size_t i = 1; i <= kDroppedAnswers; ++i) {
        ASSERT_TRUE(PumpUntil(
            [&] {
                std::lock_guard<std::mutex> guard(mutex);
                return started >= i;
            },
            kJobMs));
        job.Pause();
        {
            std::lock_guard<std::mutex> guard(mutex);
            drop = true;
        }
        changed.notify_all();
        job.Resume();
    }
    ASSERT_TRUE(job.Finish());
    EXPECT_TRUE(job.events.Has(ID_DOWNLOAD_COMPLETE)) << job.Error();
    EXPECT_EQ(ReadFile(temp.File("f.bin")), content);
}

} // namespace
