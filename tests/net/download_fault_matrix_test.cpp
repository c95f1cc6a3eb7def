// The download worker against a server that misbehaves in every way the test server knows, alone
// and combined. Each case ends byte-exact, or with one error record followed by the ended record;
// then the run is recorded and checked the way the controller and start-up do, and a second
// worker over the checked record (a resumed run against a healthy server) ends byte-exact.
#include "app/Games.h"
#include "config/ConfigEntries.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/ResumerInfo.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "tests/support/ChildEntry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeGame.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::EventRecorder;
using testsupport::FaultSwitches;
using testsupport::PumpUntil;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TestServer;
using testsupport::WriteFile;

const int kJobMs = 60000;
const int kChildMs = 120000;
const int kComplete = 0;  // code of the record sent with ID_DOWNLOAD_COMPLETE
const char* const kConfigPath = "/config.xml";
const char* const kUnexpectedKey = "E_UNEXPECTED";
// Longer than the worker's one-second wait on its sockets, so a stall makes it probe.
const int kLongStallMs = 1500;
const int kAttempts = 3;
const int kAlways = -1;

// Environment of the full-disk child.
const char* const kChildUrl = "BRISKO_MATRIX_CHILD_URL";
const char* const kChildPath = "BRISKO_MATRIX_CHILD_PATH";
const char* const kChildSize = "BRISKO_MATRIX_CHILD_SIZE";
const char* const kChildConfigUrl = "BRISKO_MATRIX_CHILD_CONFIG_URL";
const char* const kChildLimit = "BRISKO_MATRIX_CHILD_LIMIT";
const char* const kChildResult = "BRISKO_MATRIX_CHILD_RESULT";
const char* const kFullDiskChildName = "full-disk";
const uint64_t kFileSizeLimit = 256 * 1024;

using testsupport::FakeGame;

using Items = std::vector<std::unique_ptr<DownloadItem>>;

std::vector<DownloadItem*> Pointers(const Items& items)
{
    std::vector<DownloadItem*> pointers;
    for (const auto& item : items)
        pointers.push_back(item.get());
    return pointers;
}

// One worker over the items, with the window replaced by an event recorder.
class Job
{
public:
    Job(const Games* game, const Items& items) : game_(game), items_(Pointers(items)) {}
    ~Job() { Threader(&slot_, &lock_).Stop(); }

    // Starts the worker and waits for its last record and for the worker to be gone.
    bool Execute()
    {
        slot_ = new DownloadThread(game_, &items_, &events_, &slot_, &lock_);
        if (!Threader(&slot_, &lock_).Start())
            return false;
        return PumpUntil([&] { return events_.Has(ID_DOWNLOAD_COMPLETE) || events_.Has(ID_DOWNLOAD_ENDED); },
                         kJobMs) &&
               PumpUntil(
                   [&] {
                       wxCriticalSectionLocker locker(lock_);
                       return slot_ == nullptr;
                   },
                   kJobMs);
    }

    // Every code but progress, in arrival order.
    std::vector<int> Trace() const
    {
        std::vector<int> codes;
        for (const EventRecorder::Entry& entry : events_.Events())
            if (entry.status.GetCode() != STATUS_PROGRESS)
                codes.push_back(entry.status.GetCode());
        return codes;
    }

    bool Completed() const { return events_.Has(ID_DOWNLOAD_COMPLETE); }

    // One error record with the message key, then the ended record, and nothing else of the sort.
    void ExpectCleanError() const
    {
        const std::vector<int> trace = Trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[trace.size() - 2], STATUS_ERROR);
        EXPECT_EQ(trace.back(), STATUS_ENDED);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), STATUS_ERROR), 1);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), kComplete), 0);
        for (const EventRecorder::Entry& entry : events_.Events()) {
            if (entry.status.GetCode() == STATUS_ERROR) {
                EXPECT_EQ(entry.status.GetMessage(), kUnexpectedKey);
            }
        }
        EXPECT_TRUE(events_.Has(ID_DOWNLOAD_ENDED));
        EXPECT_FALSE(events_.Has(ID_DOWNLOAD_COMPLETE));
    }

private:
    const Games* game_;
    std::vector<DownloadItem*> items_;
    EventRecorder events_;
    Thread* slot_ = nullptr;
    wxCriticalSection lock_;
};

#ifndef _WIN32
std::string OwnExecutable()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}
#endif

std::string TraceText(const std::vector<int>& trace)
{
    std::ostringstream text;
    for (int code : trace)
        text << code << ' ';
    return text.str();
}

struct MatrixFile
{
    std::string name;
    uint64_t size;
    uint32_t seed;
};

// Sizes differ so that drops land in different blocks; the small one fits in one read.
const MatrixFile kClient{"client.bin", 900000, 11};
const MatrixFile kPatch{"patch.bin", 300000, 12};
const MatrixFile kTiny{"tiny.bin", 20000, 13};
const MatrixFile kFiles[] = {kClient, kPatch, kTiny};

class DownloadFaultMatrixTest : public ::testing::Test
{
protected:
    DownloadFaultMatrixTest() : game_(server_.Url(kConfigPath))
    {
        server_.AddFile(kConfigPath, "<config/>");
        for (const MatrixFile& file : kFiles) {
            content_[file.name] = TestServer::GenerateContent(file.size, file.seed);
            server_.AddFile(FilePath(file.name), content_[file.name]);
        }
    }

    static std::string FilePath(const std::string& name) { return "/files/" + name; }
    std::string Url(const std::string& name) const { return server_.Url(FilePath(name)); }
    std::string LocalPath(const std::string& name) const { return temp_.File(name); }

    // The configuration's file list.
    std::vector<FileEntry> ConfigFiles() const
    {
        std::vector<FileEntry> files;
        for (const MatrixFile& file : kFiles) {
            FileEntry entry;
            entry.group = "base";
            entry.id = file.name;
            entry.url = Url(file.name);
            entry.hash = std::to_string(file.size);
            files.push_back(entry);
        }
        return files;
    }

    // Items as the controller builds them from a record: sizes from a length query against the
    // server as it is now, done from the record.
    static Items ItemsFromRecord(const ResumerInfo& record)
    {
        Items items;
        CURLer curler;
        for (const ResumeFile& file : record.files) {
            auto item = std::make_unique<DownloadItem>();
            item->group = file.group;
            item->id = file.id;
            item->url = file.url;
            item->path = file.path;
            item->SetAnnouncedSize(curler.GetAnnouncedLength(file.url), file.hash);
            item->TakeRecord(file);
            items.push_back(std::move(item));
        }
        return items;
    }

    // A first download; `onDisk` holds how many bytes of a file an earlier run left behind.
    Items FreshItems(const std::map<std::string, uint64_t>& onDisk)
    {
        ResumerInfo record = ResumerInfo::FromConfig(ConfigFiles());
        record.SetDownloadDir(temp_.Path());
        for (ResumeFile& file : record.files) {
            const std::string name = file.id.ToStdString();
            const auto found = onDisk.find(name);
            if (found == onDisk.end())
                continue;
            WriteFile(LocalPath(name), content_[name].substr(0, found->second));
            file.downloadedSize = found->second;
        }
        return ItemsFromRecord(record);
    }

    // Records the stopped run as the controller does, then reads it back through the start-up
    // check, which accepts it only when every length on disk is what the record says.
    ResumerInfo RecordAndCheck(const Items& items)
    {
        ResumerInfo record = ResumerInfo::FromConfig(ConfigFiles());
        record.SetDownloadDir(temp_.Path());
        for (const auto& item : items) {
            ResumeFile* file = record.FindByUrl(item->url);
            EXPECT_NE(file, nullptr) << item->url;
            if (!file)
                continue;
            item->UpdateRecord(*file);
        }
        const wxString path = temp_.File("resumer.xml");
        EXPECT_TRUE(record.Save(path));
        ResumerInfo checked = ResumerInfo::Check(path, ConfigFiles());
        // As the window does at its set-up with a valid record: the local paths follow the folder.
        checked.SetDownloadDir(checked.downloadDir);
        return checked;
    }

    // What a stopped or failed run leaves: every file holds exactly its done bytes, and they are
    // the file's first bytes.
    void ExpectExactPrefixes(const Items& items)
    {
        for (const auto& item : items) {
            const std::string name = item->id.ToStdString();
            const std::string onDisk = ReadFile(LocalPath(name));
            EXPECT_EQ(onDisk.size(), item->Done()) << name;
            EXPECT_LE(item->Done(), content_[name].size()) << name;
            EXPECT_TRUE(onDisk == content_[name].substr(0, onDisk.size())) << name << " is not a prefix";
        }
    }

    void ExpectByteExact()
    {
        for (const MatrixFile& file : kFiles)
            EXPECT_TRUE(ReadFile(LocalPath(file.name)) == content_[file.name]) << file.name << " differs";
    }

    // Range headers of the file's GETs since the last clear of the records.
    std::vector<std::string> Ranges(const std::string& name) const
    {
        std::vector<std::string> ranges;
        for (const auto& request : server_.RequestsFor(FilePath(name))) {
            if (request.method != "GET")
                continue;
            const auto found = request.headers.find("range");
            ranges.push_back(found == request.headers.end() ? std::string() : found->second);
        }
        return ranges;
    }

    // The second run after a failed first one: from the checked record, against a healthy server.
    void ResumeAndComplete(const Items& failed)
    {
        ExpectExactPrefixes(failed);
        const ResumerInfo record = RecordAndCheck(failed);
        ASSERT_TRUE(record.valid) << "the start-up check rejected the record of the failed run";
        for (const MatrixFile& file : kFiles)
            server_.ClearFaults(FilePath(file.name));
        server_.ClearFaults(kConfigPath);
        server_.ClearRecords();

        const Items items = ItemsFromRecord(record);
        Job resumed(&game_, items);
        ASSERT_TRUE(resumed.Execute());
        ASSERT_TRUE(resumed.Completed()) << "trace " << TraceText(resumed.Trace());
        ExpectByteExact();
        // The resumed run asked only for what was missing.
        for (const ResumeFile& file : record.files) {
            const std::string name = file.id.ToStdString();
            const std::vector<std::string> ranges = Ranges(name);
            if (file.downloadedSize == file.fileSize) {
                EXPECT_TRUE(ranges.empty()) << name;
            } else {
                ASSERT_FALSE(ranges.empty()) << name;
                EXPECT_EQ(ranges.front(), "bytes=" + std::to_string(file.downloadedSize) + "-" +
                                              std::to_string(file.fileSize))
                    << name;
            }
        }
    }

    TestServer server_;
    TempDir temp_;
    FakeGame game_;
    std::map<std::string, std::string> content_;
};

// Faults of one case, drawn from the case's own seeded source so that a failure repeats.
struct FaultCase
{
    const char* name;
    std::map<std::string, uint64_t> onDisk;
    std::function<void(TestServer&, std::mt19937&)> arrange;
    bool failsFirst;   // the first run ends with the error record
    bool servedOnce;   // no byte of any file crosses the wire twice over both runs
};

uint64_t Below(std::mt19937& random, uint64_t limit)
{
    return std::uniform_int_distribution<uint64_t>(1, limit - 1)(random);
}

FaultSwitches Drop(uint64_t after, int times)
{
    FaultSwitches faults;
    faults.dropAfterBytes = static_cast<int64_t>(after);
    faults.remaining = times;
    return faults;
}

FaultSwitches ServerError(int status, int times)
{
    FaultSwitches faults;
    faults.status = status;
    faults.remaining = times;
    return faults;
}

std::vector<FaultCase> Cases()
{
    const auto path = [](const MatrixFile& file) { return "/files/" + file.name; };
    return {
        {"drop once at a random offset in every file", {},
         [=](TestServer& s, std::mt19937& r) {
             for (const MatrixFile& file : kFiles)
                 s.SetFaults(path(file), Drop(Below(r, file.size), 1));
         },
         false, true},
        {"drops on two attempts of every file", {},
         [=](TestServer& s, std::mt19937& r) {
             for (const MatrixFile& file : kFiles)
                 s.SetFaults(path(file), Drop(Below(r, file.size / 3), 2));
         },
         false, true},
        {"drops on every attempt of one file", {},
         [=](TestServer& s, std::mt19937& r) { s.SetFaults(path(kPatch), Drop(Below(r, kPatch.size / 4), kAlways)); },
         true, true},
        {"drop while the connectivity probe fails", {},
         [=](TestServer& s, std::mt19937& r) {
             s.SetFaults(path(kClient), Drop(Below(r, kClient.size), 1));
             s.SetFaults(kConfigPath, ServerError(500, kAlways));
         },
         true, true},
        {"stall in the body longer than the socket wait", {},
         [=](TestServer& s, std::mt19937& r) {
             FaultSwitches faults;
             faults.stallAfterBytes = static_cast<int64_t>(Below(r, kClient.size));
             faults.stallDuringMs = kLongStallMs;
             faults.remaining = 1;
             s.SetFaults(path(kClient), faults);
         },
         false, true},
        {"stall before the answer", {},
         [=](TestServer& s, std::mt19937&) {
             FaultSwitches faults;
             faults.stallBeforeMs = kLongStallMs;
             faults.remaining = 1;
             s.SetFaults(path(kPatch), faults);
         },
         false, true},
        {"server errors on fewer requests than the attempts", {},
         [=](TestServer& s, std::mt19937&) { s.SetFaults(path(kClient), ServerError(500, kAttempts - 1)); },
         false, true},
        {"server errors on every attempt", {},
         [=](TestServer& s, std::mt19937&) { s.SetFaults(path(kTiny), ServerError(503, kAttempts)); },
         true, true},
        {"range ignored for a file partly on disk", {{kPatch.name, 1000}},
         [=](TestServer& s, std::mt19937&) {
             FaultSwitches faults;
             faults.ignoreRange = true;
             faults.remaining = 1;
             s.SetFaults(path(kPatch), faults);
         },
         false, false},
        {"range ignored and the answer dropped on every attempt", {{kClient.name, 5000}},
         [=](TestServer& s, std::mt19937& r) {
             FaultSwitches faults = Drop(Below(r, kClient.size / 2), kAlways);
             faults.ignoreRange = true;
             s.SetFaults(path(kClient), faults);
         },
         true, false},
        {"shorter length announced than sent", {},
         [=](TestServer& s, std::mt19937& r) {
             FaultSwitches faults;
             faults.announceLength = static_cast<int64_t>(Below(r, kClient.size));
             faults.remaining = 1;
             s.SetFaults(path(kClient), faults);
         },
         false, false},
        {"longer length announced than sent", {},
         [=](TestServer& s, std::mt19937&) {
             FaultSwitches faults;
             faults.announceLength = static_cast<int64_t>(2 * kPatch.size);
             faults.remaining = 1;
             s.SetFaults(path(kPatch), faults);
         },
         false, true},
        {"no length announced", {{kTiny.name, 100}},
         [=](TestServer& s, std::mt19937&) {
             FaultSwitches faults;
             faults.noLength = true;
             faults.remaining = 1;
             s.SetFaults(path(kTiny), faults);
         },
         false, true},
        {"all at once: stall then drop, server errors, ignored range with a wrong length", {{kTiny.name, 700}},
         [=](TestServer& s, std::mt19937& r) {
             FaultSwitches client;
             client.stallAfterBytes = static_cast<int64_t>(Below(r, kClient.size / 2));
             client.stallDuringMs = kLongStallMs;
             client.dropAfterBytes = static_cast<int64_t>(kClient.size / 2 + Below(r, kClient.size / 2));
             client.remaining = 1;
             s.SetFaults(path(kClient), client);
             s.SetFaults(path(kPatch), ServerError(502, kAttempts - 1));
             FaultSwitches tiny;
             tiny.ignoreRange = true;
             tiny.announceLength = static_cast<int64_t>(kTiny.size + kTiny.size / 2);
             tiny.remaining = 1;
             s.SetFaults(path(kTiny), tiny);
         },
         false, false},
    };
}

TEST_F(DownloadFaultMatrixTest, EveryCaseEndsByteExactOrWithACleanErrorThatAResumedRunCompletes)
{
    uint32_t seed = 0;
    for (const FaultCase& faultCase : Cases()) {
        SCOPED_TRACE(faultCase.name);
        ++seed;
        for (const MatrixFile& file : kFiles)
            std::remove(LocalPath(file.name).c_str());
        server_.ClearRecords();
        std::mt19937 random(seed);

        const Items items = FreshItems(faultCase.onDisk);
        faultCase.arrange(server_, random);
        Job first(&game_, items);
        ASSERT_TRUE(first.Execute());

        if (faultCase.failsFirst) {
            first.ExpectCleanError();
            uint64_t servedFirst = 0;
            for (const MatrixFile& file : kFiles)
                servedFirst += server_.BytesServed(FilePath(file.name));
            ResumeAndComplete(items);
            uint64_t servedSecond = 0;
            for (const MatrixFile& file : kFiles)
                servedSecond += server_.BytesServed(FilePath(file.name));
            if (faultCase.servedOnce) {
                uint64_t missing = 0;
                for (const MatrixFile& file : kFiles)
                    missing += file.size - (faultCase.onDisk.count(file.name) ? faultCase.onDisk.at(file.name) : 0);
                EXPECT_EQ(servedFirst + servedSecond, missing);
            }
        } else {
            const std::vector<int> trace = first.Trace();
            EXPECT_TRUE(first.Completed()) << "trace " << TraceText(trace);
            EXPECT_EQ(std::count(trace.begin(), trace.end(), STATUS_ERROR), 0);
            ExpectByteExact();
            for (const auto& item : items)
                EXPECT_EQ(item->Done(), item->size) << item->url;
            if (faultCase.servedOnce) {
                for (const MatrixFile& file : kFiles) {
                    const uint64_t before = faultCase.onDisk.count(file.name) ? faultCase.onDisk.at(file.name) : 0;
                    EXPECT_EQ(server_.BytesServed(FilePath(file.name)), file.size - before) << file.name;
                }
            }
        }
        for (const MatrixFile& file : kFiles)
            server_.ClearFaults(FilePath(file.name));
        server_.ClearFaults(kConfigPath);
    }
}

// Windows has no file-size limit to stand in for the full disk: not built there.
#ifndef _WIN32
// The full disk: a child process runs the worker under a file-size limit, so its writes stop
// short the way they do on a full disk; the parent then resumes what the child left.
TEST_F(DownloadFaultMatrixTest, AFullDiskEndsWithACleanErrorThatAResumedRunCompletes)
{
    const MatrixFile& big = kClient;
    ASSERT_GT(big.size, kFileSizeLimit);
    const std::string result = temp_.File("child-result.txt");
    std::map<std::string, std::string> environment = testsupport::CurrentEnvironment();
    environment["HOME"] = temp_.Path();
    environment[kChildUrl] = Url(big.name);
    environment[kChildPath] = LocalPath(big.name);
    environment[kChildSize] = std::to_string(big.size);
    environment[kChildConfigUrl] = server_.Url(kConfigPath);
    environment[kChildLimit] = std::to_string(kFileSizeLimit);
    environment[kChildResult] = result;
    environment[testsupport::ChildEntry::kVariable] = kFullDiskChildName;

    ChildProcess child;
    ASSERT_TRUE(child.Start({OwnExecutable()}, environment, temp_.File("child.log")));
    ASSERT_TRUE(child.WaitForExit(kChildMs)) << ReadFile(temp_.File("child.log"));
    ASSERT_EQ(child.ExitStatus(), 0) << ReadFile(temp_.File("child.log"));

    // The child's trace, then its done count.
    std::istringstream report(ReadFile(result));
    std::vector<int> trace;
    std::string word;
    while (report >> word && word != "done")
        trace.push_back(std::stoi(word));
    uint64_t childDone = 0;
    report >> childDone;
    ASSERT_GE(trace.size(), 2u) << ReadFile(temp_.File("child.log"));
    EXPECT_EQ(trace[trace.size() - 2], STATUS_ERROR) << TraceText(trace);
    EXPECT_EQ(trace.back(), STATUS_ENDED) << TraceText(trace);
    EXPECT_GT(childDone, 0u);
    EXPECT_LE(childDone, kFileSizeLimit);

    // The parent's view of the other files: nothing of them yet.
    Items items;
    ResumerInfo fresh = ResumerInfo::FromConfig(ConfigFiles());
    fresh.SetDownloadDir(temp_.Path());
    for (const ResumeFile& file : fresh.files) {
        auto item = std::make_unique<DownloadItem>();
        item->id = file.id;
        item->url = file.url;
        item->path = file.path;
        item->size = std::stoull(file.hash.ToStdString());
        item->TakeHead(file.id == big.name ? childDone : 0);
        items.push_back(std::move(item));
    }
    ResumeAndComplete(items);
}

// The child of the full-disk case: the worker's job under a file-size limit, its trace and done
// count written for the parent to check.
int RunUnderAFileSizeLimit()
{
    const uint64_t limit = std::stoull(std::getenv(kChildLimit));
    // Past the limit a write stops short with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{};
    if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 1;
    fileSize.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 1;

    FakeGame game(std::getenv(kChildConfigUrl));
    Items items;
    items.push_back(std::make_unique<DownloadItem>());
    items[0]->url = std::getenv(kChildUrl);
    items[0]->path = std::getenv(kChildPath);
    items[0]->size = std::stoull(std::getenv(kChildSize));
    Job run(&game, items);
    if (!run.Execute())
        return 1;

    std::ostringstream report;
    report << TraceText(run.Trace()) << "done " << items[0]->Done() << "\n";
    WriteFile(std::getenv(kChildResult), report.str());
    return 0;
}

const testsupport::ChildEntry kFullDiskChild(kFullDiskChildName, &RunUnderAFileSizeLimit);
#endif

}  // namespace
