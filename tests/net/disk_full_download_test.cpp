// A download that fills the disk, over one connection and over four: the job ends with the
// disk-full error, the record it leaves claims exactly bytes that are on disk and more than were
// there when the disk filled, and a later run with space freed fetches only what is missing.
// The disk is a small tmpfs the test mounts (the suite runs as root).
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

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testsupport::EventRecorder;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;

// Bound on each wait for the worker: for the answers to reach the gate and for each run to end.
const int kJobMs = 60000;
const char* const kConfigPath = "/config.xml";
const char* const kFilePath = "/data.pak";
// Over the worker's threshold for several connections, and smaller than the disk, so the job
// starts with room for the whole file.
const uint64_t kSize = 40ull * 1024 * 1024;
// The tmpfs size, which leaves 8 MiB beyond the file before the filler takes the free space.
const uint64_t kDiskBytes = 48ull * 1024 * 1024;
// Every answer holds after this many body bytes until the test has filled the disk.
const uint64_t kGateBytes = 512 * 1024;
// What the filler leaves free: bytes that still reach the disk after the answers go on.
const uint64_t kRoomBytes = 2ull * 1024 * 1024;
// Largest write per content-provider call, and also the filler's block size.
const size_t kChunkBytes = 64 * 1024;
// The same ETag is sent on every answer in both runs.
const char* const kEtag = "\"v1\"";
const uint32_t kSeed = 11;

using Range = std::pair<uint64_t, uint64_t>; // [first, second)

// Serves one file with ranges; every answer stops at kGateBytes of its body until Open.
class GateServer
{
  public:
    // The config path answers a fixed XML document, and the file path goes to Answer. The
    // constructor returns only after the server is running.
    explicit GateServer(std::string content) : content_(std::move(content))
    {
        server_.Get(kConfigPath, [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<config/>", "text/xml");
        });
        server_.Get(kFilePath, [this](const httplib::Request& request, httplib::Response& response) {
            Answer(request, response);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::yield();
    }
    ~GateServer()
    {
        // Opens the gate first; otherwise a handler still blocked at it would hold up stop and
        // join.
        Open();
        server_.stop();
        thread_.join();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The number of answers blocked at the gate right now; the test waits until each connection
    // has one held there.
    int Waiting() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return waiting_;
    }
    // Sets open_ under the lock and notifies after releasing it. Every current waiter and every
    // later answer then goes past the gate.
    void Open()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    std::vector<Range> Asked() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return asked_;
    }
    void ClearAsked()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        asked_.clear();
    }

  private:
    void Answer(const httplib::Request& request, httplib::Response& response)
    {
        // Turns the first Range into [first, end), with the inclusive end raised by one and cut at
        // the size. For example, bytes=100-199 gives [100, 200), and bytes=100- on a 1000-byte
        // file gives [100, 1000). Only the first range is used.
        uint64_t first = 0;
        uint64_t end = content_.size();
        const bool ranged = !request.ranges.empty();
        if (ranged) {
            first = static_cast<uint64_t>(request.ranges.front().first);
            // A negative second value is taken as a range with no end.
            if (request.ranges.front().second >= 0)
                end = std::min<uint64_t>(end, static_cast<uint64_t>(request.ranges.front().second) + 1);
        }
        // The answers below cut the body themselves.
        const_cast<httplib::Request&>(request).ranges.clear();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Every request is recorded, including ones then answered with 416, so the overlap
            // check sees them all.
            asked_.push_back({first, end});
        }
        response.set_header("ETag", kEtag);
        response.set_header("Accept-Ranges", "bytes");
        // A start at or past the end gets a 416 with the full size and no body.
        if (first >= end) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(content_.size()));
            return;
        }
        if (ranged) {
            // A ranged answer is a 206 whose Content-Range names the bytes served and the full
            // size.
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(end - 1) + "/" +
                                                     std::to_string(content_.size()));
        }
        response.set_content_provider(static_cast<size_t>(end - first), "application/octet-stream",
                                      [this, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                          // The offset counts from the start of this answer's
                                          // body, so every answer blocks after kGateBytes whatever
                                          // its start. A call that begins below the gate still
                                          // writes its whole chunk.
                                          if (offset >= kGateBytes)
                                              WaitAtGate();
                                          // At most kChunkBytes per call, so the gate is checked
                                          // often; the library calls again for the rest.
                                          const size_t count = std::min(length, kChunkBytes);
                                          return sink.write(content_.data() + first + offset, count);
                                      });
    }

    // Counts itself in waiting_ while blocked, which is what Waiting reports; once the gate is
    // open it returns at once.
    void WaitAtGate()
    {
        std::unique_lock<std::mutex> guard(mutex_);
        if (open_)
            return;
        ++waiting_;
        gate_.wait(guard, [this] { return open_; });
        --waiting_;
    }

    const std::string content_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool open_ = false;
    int waiting_ = 0;
    std::vector<Range> asked_;
};

class SmallDisk
{
  public:
    SmallDisk(const std::string& path, uint64_t bytes) : path_(path)
    {
        fs::create_directories(path);
        // Mounting needs privilege. A failure leaves mounted_ false, and the test stops on
        // Mounted.
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~SmallDisk()
    {
        // A lazy detach lets the unmount go through even if a file there is still held open.
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    uint64_t FreeBytes() const
    {
        struct statvfs info
        {
        };
        // Returns 0 when statvfs fails; otherwise free space is f_bavail blocks of f_frsize bytes
        // each.
        if (::statvfs(path_.c_str(), &info) != 0)
            return 0;
        return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }
    // Writes a file that leaves `room` bytes free, or as much as fits.
    void Fill(const std::string& path, uint64_t room) const
    {
        const uint64_t free = FreeBytes();
        std::ofstream out(path, std::ios::binary);
        const std::string block(kChunkBytes, '\0');
        // Writes whole blocks while one more block still leaves at least `room` free. For example,
        // 10 MiB free and a room of 2 MiB gives 128 blocks of 64 KiB. Nothing is written when free
        // is already at or below room, and the loop also stops when a write fails.
        for (uint64_t written = 0; free > room && written + block.size() <= free - room && out;
             written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }

  private:
    std::string path_;
    bool mounted_ = false;
};

// One run of the worker over the one file, keeping the record at recordPath.
class WorkerRun
{
  public:
    // Builds one item for the file with its announced size and its entry from the record. It gives
    // a new DownloadThread the item list, the event recorder, the slot and the lock, then starts
    // the thread through Threader.
    WorkerRun(const GateServer& server, const std::string& filePath, const ResumerInfo& record,
              const std::string& recordPath, int connections)
        : game_(server.Url(kConfigPath))
    {
        item_.url = server.Url(kFilePath);
        item_.path = filePath;
        item_.SetAnnouncedSize(static_cast<double>(kSize), wxString());
        item_.TakeRecord(record.files.front());
        items_.push_back(&item_);
        auto* worker = new DownloadThread(&game_, &items_, &events, &slot_, &lock_);
        worker->SetConnections(connections);
        worker->SetResumeRecord(record, recordPath);
        slot_ = worker;
        started_ = Threader(&slot_, &lock_).Start();
    }
    // Stops the worker through the same slot and lock when the run goes out of scope.
    ~WorkerRun() { Threader(&slot_, &lock_).Stop(); }

    bool Started() const { return started_; }
    bool Finish() { return testsupport::WaitForWorkerEnd(events, slot_, lock_, kJobMs); }
    // Returns the message of the first STATUS_ERROR event, or an empty string when there was none.
    std::string Error() const
    {
        for (const EventRecorder::Entry& entry : events.Events())
            if (entry.status.GetCode() == STATUS_ERROR)
                return entry.status.GetMessage().ToStdString();
        return std::string();
    }

    EventRecorder events;

  private:
    testsupport::FakeGame game_;
    DownloadItem item_;
    std::vector<DownloadItem*> items_;
    Thread* slot_ = nullptr;
    wxCriticalSection lock_;
    bool started_ = false;
};

// Ranges the record says are on disk: [0, downloadedSize) when that is nonzero, then each kept
// segment as it stands.
std::vector<Range> Claimed(const ResumeFile& file)
{
    std::vector<Range> ranges;
    if (file.downloadedSize > 0)
        ranges.push_back({0, file.downloadedSize});
    for (const auto& segment : file.segments)
        ranges.push_back(segment);
    return ranges;
}

uint64_t Bytes(const std::vector<Range>& ranges)
{
    uint64_t bytes = 0;
    for (const Range& range : ranges)
        bytes += range.second - range.first;
    return bytes;
}

// Bytes of the file that are on disk by its allocated blocks (tmpfs allocates what is written).
uint64_t Allocated(const std::string& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    // st_blocks counts 512-byte units whatever the file system's block size is.
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

class DiskFullDownloadTest : public ::testing::TestWithParam<int>
{
};

TEST_P(DiskFullDownloadTest, EndsWithDiskFullKeepsARecordOfTheBytesOnDiskAndResumesFromIt)
{
    const int connections = GetParam();
    const std::string content = testsupport::TestServer::GenerateContent(kSize, kSeed);
    GateServer server(content);
    TempDir temp;
    const std::string home = temp.File("home");
    SmallDisk disk(home, kDiskBytes);
    ASSERT_TRUE(disk.Mounted()) << "mounting a tmpfs needs root";
    fs::create_directories(home + "/work");
    fs::create_directories(home + "/game");
    const std::string recordPath = home + "/work/resumer.xml";
    const std::string filePath = home + "/game/data.pak";
    const std::string filler = home + "/filler";

    ResumerInfo fresh;
    fresh.downloadDir = home + "/game";
    ResumeFile entry;
    entry.url = server.Url(kFilePath);
    entry.hash = std::to_string(kSize);
    fresh.files.push_back(entry);

    testsupport::LogCapture log;
    uint64_t heldAtFill = 0;
    {
        WorkerRun first(server, filePath, fresh, recordPath, connections);
        ASSERT_TRUE(first.Started());
        // Waits until each connection's answer is held at the gate. Every part has then started,
        // and no file bytes are written while the disk fills.
        ASSERT_TRUE(PumpUntil([&] { return server.Waiting() >= connections; }, kJobMs))
            << server.Waiting() << " answers at the gate";
        // Leaves kRoomBytes free, so the worker's writes run out of space soon after the gate
        // opens.
        disk.Fill(filler, kRoomBytes);
        // What the file held on disk when the disk filled; the record must claim more than this.
        heldAtFill = Allocated(filePath);
        server.Open();
        ASSERT_TRUE(first.Finish());
        // The job is expected to end with the disk-full error code as its message.
        EXPECT_EQ(first.Error(), "E_DISKFULL");
    }

    const ResumerInfo kept = ResumerInfo::Load(recordPath);
    ASSERT_EQ(kept.files.size(), 1u);
    const std::vector<Range> claimed = Claimed(kept.files[0]);
    const std::string onDisk = ReadFile(filePath);
    // Each claimed range must lie inside the file and match the content byte for byte.
    for (const Range& range : claimed) {
        ASSERT_LE(range.second, onDisk.size());
        EXPECT_EQ(testsupport::FirstDifference(onDisk.substr(range.first, range.second - range.first),
                                               content.substr(range.first, range.second - range.first)),
                  testsupport::kSame)
            << "claimed range " << range.first << "-" << range.second;
    }
    EXPECT_GT(Bytes(claimed), heldAtFill) << "the record keeps what came after the disk filled";
    // The record sits on the same full disk, yet writing it must not have failed.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("Fail to record resume information"), std::string::npos) << line;

    // Frees the space, and clears the asked ranges so that only the second run's requests are
    // checked against the record.
    fs::remove(filler);
    server.ClearAsked();
    {
        WorkerRun second(server, filePath, kept, recordPath, connections);
        ASSERT_TRUE(second.Started());
        ASSERT_TRUE(second.Finish());
        EXPECT_TRUE(second.events.Has(ID_DOWNLOAD_COMPLETE)) << second.Error();
    }
    EXPECT_EQ(testsupport::FirstDifference(ReadFile(filePath), content), testsupport::kSame);
    // Half-open overlap test: no range the second run asked for may touch a range the record
    // claimed.
    for (const Range& asked : server.Asked())
        for (const Range& range : claimed)
            EXPECT_FALSE(asked.first < range.second && range.first < asked.second)
                << "asked " << asked.first << "-" << asked.second << " again, kept " << range.first << "-"
                << range.second;
}

// Runs once with a single connection and once with the worker's maximum; the name suffix shows
// which.
INSTANTIATE_TEST_SUITE_P(Connections, DiskFullDownloadTest,
                         ::testing::Values(1, DownloadThread::kMaxConnections),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_connections";
                         });

} // namespace
