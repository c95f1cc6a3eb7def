// Speed and memory of the download worker and of the controller's length queries, against curl
// on the same server. A list file holds one "<url>\t<size>" line per file.
//   download_bench warm <gib>                            touches fresh memory once
//   download_bench fill <file> <bytes>                   random bytes
//   download_bench fill-set <folder> <count> <bytes>     files of mixed sizes; prints "<name>\t<size>"
//   download_bench download <list> <out> <runs>          worker against one curl -s -K and against
//                                                        itself without its resume record, alternating
//   download_bench connections <list> <out> <runs>       the same, plus aria2c with one and with four
//                                                        connections where it is installed
//   download_bench resume <list> <out> <runs> <log>      first half on disk; worker against curl -C -
//   download_bench memory <list> <out>                   one worker run; peak resident memory
//   download_bench size <list> <runs>                    length queries against a curl -I loop
//   download_bench limit <list> <out> <seconds> <MiB/s>...  achieved rate under each speed limit, and
//                                                        processor time per GiB against no limit
#include "BenchTools.h"

#include "app/DeploymentSettings.h"
#include "app/Games.h"
#include "download/CURLer.h"
#include "download/DownloadItem.h"
#include "download/DownloadThread.h"
#include "download/ResumerInfo.h"
#include "download/SpeedLimiter.h"
#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"

#include <curl/curl.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using benchtools::Median;
using benchtools::PrintResult;
using benchtools::Random;
using benchtools::RunTool;

namespace {

const uint64_t kMegabyte = 1 << 20;
const uint64_t kGigabyte = kMegabyte << 10;
const unsigned long kPollMs = 1;
const size_t kCompareBlock = 1 << 20;
const uint64_t kSmallestSetFile = 1024;
const uint64_t kLargestSetFile = 64 * kMegabyte;
const int kLogWaitMs = 5000;
const long kPageSize = 4096;
const char* const kProbeName = "probe.txt";

struct Entry
{
    std::string url;
    uint64_t size = 0;
    std::string name;
};

std::vector<Entry> ReadList(const fs::path& path)
{
    std::vector<Entry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (line.empty() || tab == std::string::npos)
            continue;
        Entry entry;
        entry.url = line.substr(0, tab);
        entry.size = std::strtoull(line.c_str() + tab + 1, nullptr, 10);
        entry.name = entry.url.substr(entry.url.rfind('/') + 1);
        entries.push_back(entry);
    }
    return entries;
}

// The connectivity probe only runs on a stall; it asks a small file of the same server.
class BenchGame : public Games
{
  public:
    explicit BenchGame(const std::string& anyUrl)
    {
        const size_t hostEnd = anyUrl.find('/', anyUrl.find("://") + 3);
        probeUrl_ = anyUrl.substr(0, hostEnd) + "/" + kProbeName;
    }
    wxString GetConfigUrl() const override { return probeUrl_; }
    wxString GetInstallRoot() const override { return wxString(); }
    wxString GetLanguageUrl() const override { return wxString(); }
    void MakeShortcuts(const GameConfig&, const wxString&) override {}
    void RegisterInstall(const GameConfig&, const wxString&) override {}

  private:
    std::string probeUrl_;
};

uint64_t FileSize(const fs::path& path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// One job of the download worker over the entries, with the sizes the controller asked; a file
// already in the folder is resumed. `limiter`: the player's speed limit, when one is set.
// `afterEnd`, when given, gets the seconds the worker still flushed after its last event.
// `keepRecord` false leaves the resume record out, to show what saving it costs; the files are
// flushed either way, as the window's own record of a stop claims only flushed bytes.
bool RunWorker(const std::vector<Entry>& entries, const std::vector<double>& sizes, const fs::path& folder,
               const std::shared_ptr<SpeedLimiter>& limiter = nullptr, double* afterEnd = nullptr,
               bool keepRecord = true)
{
    BenchGame game(entries.front().url);
    std::vector<std::unique_ptr<DownloadItem>> owned;
    std::vector<DownloadItem*> items;
    for (size_t i = 0; i < entries.size(); ++i) {
        owned.push_back(std::make_unique<DownloadItem>());
        DownloadItem* item = owned.back().get();
        item->group = "bench";
        item->id = entries[i].name;
        item->url = entries[i].url;
        item->path = (folder / entries[i].name).string();
        item->SetAnnouncedSize(sizes[i], wxString());
        item->TakeHead(FileSize(folder / entries[i].name));
        items.push_back(item);
    }
    benchtools::EventWaiter waiter({ID_DOWNLOAD_STATUS, ID_DOWNLOAD_ENDED, ID_DOWNLOAD_COMPLETE},
                                   {ID_DOWNLOAD_ENDED, ID_DOWNLOAD_COMPLETE});
    wxCriticalSection lock;
    Thread* slot = nullptr;
    // As the controller does: the deployment's number of connections per file, and the resume
    // record kept while it runs.
    auto* worker = new DownloadThread(&game, &items, &waiter, &slot, &lock);
    worker->SetConnections(DeploymentSettings::ConnectionsPerFile());
    if (keepRecord) {
        ResumerInfo record;
        for (const DownloadItem* item : items) {
            ResumeFile file;
            file.url = item->url;
            file.id = item->id;
            record.files.push_back(file);
        }
        record.downloadDir = folder.string();
        worker->SetResumeRecord(record, folder.string() + ".resumer.xml");
    }
    if (limiter)
        worker->SetSpeedLimiter(limiter);
    slot = worker;
    if (!Threader(&slot, &lock).Start())
        return false;
    waiter.WaitForEnd(&slot, &lock);
    if (afterEnd)
        *afterEnd = waiter.SecondsAfterEnd();
    wxLog::FlushActive();
    return waiter.Saw(ID_DOWNLOAD_COMPLETE) && !waiter.SawCode(STATUS_ERROR);
}

std::vector<double> AskSizes(const std::vector<Entry>& entries)
{
    CURLer curler;
    std::vector<double> sizes;
    for (const Entry& entry : entries)
        sizes.push_back(curler.GetContentLength(entry.url));
    return sizes;
}

bool SizesMatch(const std::vector<Entry>& entries, const std::vector<double>& sizes)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (sizes[i] != static_cast<double>(entries[i].size)) {
            std::fprintf(stderr, "%s: length %.0f, expected %llu\n", entries[i].url.c_str(), sizes[i],
                         static_cast<unsigned long long>(entries[i].size));
            return false;
        }
    return true;
}

bool FilesComplete(const std::vector<Entry>& entries, const fs::path& folder)
{
    for (const Entry& entry : entries)
        if (FileSize(folder / entry.name) != entry.size) {
            std::fprintf(stderr, "%s: %llu bytes on disk, expected %llu\n", (folder / entry.name).c_str(),
                         static_cast<unsigned long long>(FileSize(folder / entry.name)),
                         static_cast<unsigned long long>(entry.size));
            return false;
        }
    return true;
}

bool SameContent(const fs::path& a, const fs::path& b)
{
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> x(kCompareBlock);
    std::vector<char> y(kCompareBlock);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() ||
            std::memcmp(x.data(), y.data(), static_cast<size_t>(left.gcount())) != 0)
            return false;
    }
    return !left && !right;
}

void Clear(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

struct Tool
{
    std::string name;
    fs::path folder;
    std::function<bool()> run;
    // Seconds at the end of the last run that the player does not wait for (the worker's last
    // flush, during which the window already extracts); left out of the wall time.
    const double* untimedTail = nullptr;
};

// Runs every tool once per round, rotating the order; round 0 warms up and is not counted.
// `before` prepares a tool's folder (untimed), `after` checks a counted or uncounted result.
int Alternate(std::vector<Tool>& tools, int runs, const std::function<void(const Tool&)>& before,
              const std::function<bool(const Tool&, int)>& after)
{
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> cpu;
    std::map<std::string, std::vector<double>> tails;
    for (int round = 0; round <= runs; ++round) {
        for (size_t i = 0; i < tools.size(); ++i) {
            const Tool& tool = tools[(i + static_cast<size_t>(round)) % tools.size()];
            before(tool);
            // Dirty pages of the last run must not slow this one down.
            ::sync();
            benchtools::Timing timing = benchtools::Measure(tool.run);
            const double tail = tool.untimedTail ? *tool.untimedTail : 0;
            timing.wall -= tail;
            if (!timing.ok || !after(tool, round)) {
                std::fprintf(stderr, "%s failed in round %d\n", tool.name.c_str(), round);
                return 1;
            }
            if (round > 0) {
                times[tool.name].push_back(timing.wall);
                cpu[tool.name].push_back(timing.cpu);
                tails[tool.name].push_back(tail);
                std::printf("run %d %-12s %8.3f s  (processor %.3f s, flushing %.3f s after the end)\n", round,
                            tool.name.c_str(), timing.wall, timing.cpu, tail);
                std::fflush(stdout);
            }
        }
    }
    for (const Tool& tool : tools) {
        PrintResult(tool.name, Median(times[tool.name]));
        PrintResult("cpu_" + tool.name, Median(cpu[tool.name]));
        if (tool.untimedTail)
            PrintResult("flush_" + tool.name, Median(tails[tool.name]));
    }
    return 0;
}

int Warm(uint64_t gigabytes)
{
    // Fresh memory costs the VM seconds per GiB on first touch; pay that once, up front.
    const benchtools::Timing timing = benchtools::Measure([&] {
        for (uint64_t i = 0; i < gigabytes; ++i) {
            void* block =
                ::mmap(nullptr, kGigabyte, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                return false;
            for (uint64_t offset = 0; offset < kGigabyte; offset += kPageSize)
                static_cast<volatile char*>(block)[offset] = 1;
            ::munmap(block, kGigabyte);
        }
        return true;
    });
    std::printf("warmed %llu GiB in %.2f s\n", static_cast<unsigned long long>(gigabytes), timing.wall);
    return timing.ok ? 0 : 1;
}

int Fill(const fs::path& path, uint64_t bytes)
{
    Random random(bytes);
    benchtools::WriteRandom(path, bytes, random);
    return FileSize(path) == bytes ? 0 : 1;
}

// Sizes spread evenly on a log scale, like a game's mix of small configuration files and big
// packs, then scaled to the wanted total.
int FillSet(const fs::path& folder, int count, uint64_t bytes)
{
    Random random(static_cast<uint64_t>(count) * 7919 + bytes);
    const double low = std::log(static_cast<double>(kSmallestSetFile));
    const double high = std::log(static_cast<double>(kLargestSetFile));
    const double kSteps = 1e6;
    std::vector<double> weights;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        const double fraction = static_cast<double>(random.Below(static_cast<uint64_t>(kSteps))) / kSteps;
        weights.push_back(std::exp(low + fraction * (high - low)));
        sum += weights.back();
    }
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        const uint64_t size = std::max<uint64_t>(1, static_cast<uint64_t>(weights[i] / sum * bytes));
        const std::string name = "file" + std::to_string(i) + ".pak";
        benchtools::WriteRandom(folder / name, size, random);
        std::printf("%s\t%llu\n", name.c_str(), static_cast<unsigned long long>(size));
    }
    return 0;
}

// aria2c fetching every entry into `folder`, over at most `connections` connections per file.
bool RunAria2(const std::vector<Entry>& entries, const fs::path& folder, int connections)
{
    const std::string count = std::to_string(connections);
    for (const Entry& entry : entries)
        if (!RunTool({"aria2c", "-q", "-x" + count, "-s" + count, "-k1M", "--allow-overwrite=true",
                      "--auto-file-renaming=false", "-d", folder.string(), "-o", entry.name, entry.url}))
            return false;
    return true;
}

// `withAria2` adds aria2c with one and with four connections, where it is installed;
// `withoutRecord` the worker without its resume record.
int Download(const std::vector<Entry>& entries, const fs::path& out, int runs, bool withAria2,
             bool withoutRecord)
{
    const std::vector<double> sizes = AskSizes(entries);
    if (!SizesMatch(entries, sizes))
        return 1;
    // One curl process reads every URL and output from a config file, one transfer after the
    // other like the worker; thousands of files would not fit on a command line.
    fs::create_directories(out);
    const fs::path curlConfig = out / "curl.config";
    {
        std::ofstream config(curlConfig);
        for (const Entry& entry : entries)
            config << "url = \"" << entry.url << "\"\noutput = \"" << (out / "curl" / entry.name).string()
                   << "\"\n";
    }
    const std::vector<std::string> curlArgs = {"curl", "-s", "-K", curlConfig.string()};
    double flushed = 0;
    double flushedWithoutRecord = 0;
    std::vector<Tool> tools = {
        {"brisko", out / "brisko", [&] { return RunWorker(entries, sizes, out / "brisko", nullptr, &flushed); },
         &flushed},
        {"curl", out / "curl", [&] { return RunTool(curlArgs); }},
    };
    if (withoutRecord)
        tools.push_back({"brisko_no_record", out / "brisko_no_record",
                         [&] {
                             return RunWorker(entries, sizes, out / "brisko_no_record", nullptr,
                                              &flushedWithoutRecord, false);
                         },
                         &flushedWithoutRecord});
    if (withAria2 && benchtools::HasTool("aria2c")) {
        tools.push_back(
            {"aria2c_1", out / "aria2c_1", [&] { return RunAria2(entries, out / "aria2c_1", 1); }});
        tools.push_back(
            {"aria2c_4", out / "aria2c_4", [&] { return RunAria2(entries, out / "aria2c_4", 4); }});
    } else if (withAria2) {
        std::printf("aria2c is not installed: measuring without it\n");
    }
    const auto before = [](const Tool& tool) { Clear(tool.folder); };
    const auto after = [&](const Tool& tool, int round) {
        if (!FilesComplete(entries, tool.folder))
            return false;
        // In the first round every result is on disk at once: they must be the same bytes.
        if (round == 0 && &tool == &tools.back())
            for (size_t other = 1; other < tools.size(); ++other)
                for (const Entry& entry : entries)
                    if (!SameContent(tools[0].folder / entry.name, tools[other].folder / entry.name)) {
                        std::fprintf(stderr, "%s differs between %s and %s\n", entry.name.c_str(),
                                     tools[0].name.c_str(), tools[other].name.c_str());
                        return false;
                    }
        if (round > 0)
            fs::remove_all(tool.folder);
        return true;
    };
    const int result = Alternate(tools, runs, before, after);
    fs::remove_all(out);
    return result;
}

struct LogCount
{
    int requests = 0;
    uint64_t bytes = 0;
    std::string ranges;
    // [first, end) of the file's bytes each answer carried.
    std::vector<std::pair<uint64_t, uint64_t>> served;
};

// The first byte a logged Range asks for; a request without one starts at 0.
uint64_t RangeStart(const std::string& quoted)
{
    unsigned long long first = 0;
    return std::sscanf(quoted.c_str(), "\"bytes=%llu-", &first) == 1 ? first : 0;
}

// True when the answers together carry exactly [from, to): no byte missing, none twice.
bool CoversExactly(std::vector<std::pair<uint64_t, uint64_t>> served, uint64_t from, uint64_t to)
{
    std::sort(served.begin(), served.end());
    uint64_t next = from;
    for (const auto& stretch : served) {
        if (stretch.first != next)
            return false;
        next = stretch.second;
    }
    return next == to;
}

// Lines "<method> <uri> "<range>" <status> <body bytes>" that nginx wrote after `offset`.
LogCount ReadLog(const fs::path& log, uint64_t offset, const std::string& uri)
{
    LogCount count;
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string method, path, range, status;
        uint64_t bytes = 0;
        if (!(fields >> method >> path >> range >> status >> bytes) || path != uri)
            continue;
        ++count.requests;
        count.bytes += bytes;
        count.ranges += (count.ranges.empty() ? "" : " ") + range;
        if (bytes > 0) {
            const uint64_t first = RangeStart(range);
            count.served.emplace_back(first, first + bytes);
        }
    }
    return count;
}

// Waits for nginx's records of the requests that served `bytes` in all: each is written after
// its last byte was sent.
LogCount WaitForLog(const fs::path& log, uint64_t offset, const std::string& uri, uint64_t bytes)
{
    LogCount count;
    for (int waited = 0; waited < kLogWaitMs; waited += static_cast<int>(kPollMs)) {
        count = ReadLog(log, offset, uri);
        if (count.requests > 0 && count.bytes >= bytes)
            break;
        wxMilliSleep(kPollMs);
    }
    return count;
}

int Resume(const std::vector<Entry>& entries, const fs::path& out, int runs, const fs::path& log)
{
    const Entry& entry = entries.front();
    const uint64_t half = entry.size / 2;
    const std::string uri = entry.url.substr(entry.url.find('/', entry.url.find("://") + 3));
    const std::vector<double> sizes = AskSizes(entries);
    if (!SizesMatch(entries, sizes))
        return 1;
    double flushed = 0;
    std::vector<Tool> tools = {
        {"brisko", out / "brisko", [&] { return RunWorker(entries, sizes, out / "brisko", nullptr, &flushed); },
         &flushed},
        {"curl", out / "curl",
         [&] {
             return RunTool({"curl", "-s", "-C", "-", "-o", (out / "curl" / entry.name).string(), entry.url});
         }},
    };
    // Both start from the same first half, fetched once with a plain range request.
    for (const Tool& tool : tools) {
        Clear(tool.folder);
        if (!RunTool({"curl", "-s", "-r", "0-" + std::to_string(half - 1), "-o",
                      (tool.folder / entry.name).string(), entry.url}) ||
            FileSize(tool.folder / entry.name) != half)
            return 1;
    }
    uint64_t logOffset = 0;
    const auto before = [&](const Tool& tool) {
        // Back to the first half; the first round keeps both whole files until both are checked.
        const fs::path file = tool.folder / entry.name;
        if (FileSize(file) != half)
            fs::resize_file(file, half);
        logOffset = FileSize(log);
    };
    const auto after = [&](const Tool& tool, int round) {
        const fs::path file = tool.folder / entry.name;
        if (FileSize(file) != entry.size)
            return false;
        const uint64_t missing = entry.size - half;
        const LogCount count = WaitForLog(log, logOffset, uri, missing);
        if (round == 0)
            std::printf("%-12s asked %s, %d request(s), %llu bytes served, missing half %llu bytes\n",
                        tool.name.c_str(), count.ranges.c_str(), count.requests,
                        static_cast<unsigned long long>(count.bytes),
                        static_cast<unsigned long long>(missing));
        // One request or many, over one connection or several: only the missing half, once.
        if (!CoversExactly(count.served, half, entry.size)) {
            std::fprintf(stderr, "%s: %d request(s) (%s) served %llu bytes, not exactly the missing %llu from byte %llu\n",
                         tool.name.c_str(), count.requests, count.ranges.c_str(),
                         static_cast<unsigned long long>(count.bytes), static_cast<unsigned long long>(missing),
                         static_cast<unsigned long long>(half));
            return false;
        }
        if (round == 0 && &tool == &tools.back() && !SameContent(tools[0].folder / entry.name, file)) {
            std::fprintf(stderr, "resumed files differ between the tools\n");
            return false;
        }
        if (round == 0)
            PrintResult("served_bytes_" + tool.name, static_cast<double>(count.bytes));
        return true;
    };
    const int result = Alternate(tools, runs, before, after);
    fs::remove_all(out);
    return result;
}

// A "<key>:" line of /proc/self/status, in KiB.
uint64_t StatusKib(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

int Memory(const std::vector<Entry>& entries, const fs::path& out)
{
    const std::vector<double> sizes = AskSizes(entries);
    if (!SizesMatch(entries, sizes))
        return 1;
    Clear(out);
    const uint64_t before = StatusKib("VmRSS");
    const benchtools::Timing timing = benchtools::Measure([&] { return RunWorker(entries, sizes, out); });
    const bool ok = timing.ok && FilesComplete(entries, out);
    fs::remove_all(out);
    if (!ok)
        return 1;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %.3f s, resident before the job %llu KiB, peak %ld KiB; after it anonymous %llu KiB, "
                "file %llu KiB\n",
                entries.front().name.c_str(), timing.wall, static_cast<unsigned long long>(before),
                usage.ru_maxrss, static_cast<unsigned long long>(StatusKib("RssAnon")),
                static_cast<unsigned long long>(StatusKib("RssFile")));
    PrintResult("peak_rss_kib", static_cast<double>(usage.ru_maxrss));
    return 0;
}

int Size(const std::vector<Entry>& entries, int runs)
{
    std::vector<std::string> oneCurl = {"curl", "-s", "-I"};
    for (const Entry& entry : entries)
        oneCurl.push_back(entry.url);
    std::vector<Tool> tools = {
        // One transfer manager for every query, on a thread of its own, as the controller does.
        {"brisko", fs::path(),
         [&] {
             std::vector<double> sizes;
             bool ok = false;
             std::thread sizing([&] {
                 sizes = AskSizes(entries);
                 ok = SizesMatch(entries, sizes);
             });
             sizing.join();
             return ok;
         }},
        {"curl_loop", fs::path(),
         [&] {
             for (const Entry& entry : entries)
                 if (!RunTool({"curl", "-s", "-I", entry.url}, "/dev/null"))
                     return false;
             return true;
         }},
        {"curl_one", fs::path(), [&] { return RunTool(oneCurl, "/dev/null"); }},
    };
    return Alternate(
        tools, runs, [](const Tool&) {}, [](const Tool&, int) { return true; });
}

// Under each limit the worker fetches the tail of the first file that the limit needs `seconds`
// for; the rest of the file is already on disk (sparse). The same file fetched whole without a
// limit gives the processor time per GiB to compare with, measured before and after the limits.
int Limit(const std::vector<Entry>& entries, const fs::path& out, double seconds,
          const std::vector<uint64_t>& limitsMib)
{
    const std::vector<Entry> one(entries.begin(), entries.begin() + 1);
    const Entry& entry = one.front();
    const std::vector<double> sizes = AskSizes(one);
    if (!SizesMatch(one, sizes))
        return 1;
    const fs::path file = out / entry.name;
    struct Run
    {
        double wall = 0;
        double cpu = 0;
        uint64_t bytes = 0;
    };
    const auto fetch = [&](uint64_t tail, const std::shared_ptr<SpeedLimiter>& limiter, Run& run) {
        Clear(out);
        if (tail < entry.size) {
            std::ofstream(file, std::ios::binary).close();
            fs::resize_file(file, entry.size - tail);
        }
        ::sync();
        const benchtools::Timing timing =
            benchtools::Measure([&] { return RunWorker(one, sizes, out, limiter); });
        if (!timing.ok || FileSize(file) != entry.size) {
            std::fprintf(stderr, "the worker did not complete %s\n", entry.name.c_str());
            return false;
        }
        run = {timing.wall, timing.cpu, tail};
        return true;
    };
    const auto perGib = [](const Run& run) { return run.cpu / static_cast<double>(run.bytes) * kGigabyte; };
    const auto mibPerSecond = [](const Run& run) {
        return static_cast<double>(run.bytes) / run.wall / kMegabyte;
    };

    const int kUnlimitedRuns = 3;
    std::vector<double> unlimitedPerGib;
    Run run;
    // The first whole fetch warms the server's cache and is not counted.
    if (!fetch(entry.size, nullptr, run))
        return 1;
    const auto unlimited = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (!fetch(entry.size, nullptr, run))
                return false;
            unlimitedPerGib.push_back(perGib(run));
            std::printf("no limit      %7.1f MiB in %6.3f s = %8.1f MiB/s, processor %.3f s = %.3f s/GiB\n",
                        static_cast<double>(run.bytes) / kMegabyte, run.wall, mibPerSecond(run), run.cpu,
                        perGib(run));
        }
        return true;
    };
    if (!unlimited(kUnlimitedRuns / 2 + 1))
        return 1;
    std::vector<std::pair<uint64_t, Run>> limited;
    for (uint64_t mib : limitsMib) {
        const uint64_t limit = mib * kMegabyte;
        const uint64_t tail = static_cast<uint64_t>(seconds * static_cast<double>(limit));
        if (tail == 0 || tail > entry.size) {
            std::fprintf(stderr, "%llu MiB/s for %.1f s needs a file of %llu bytes\n",
                         static_cast<unsigned long long>(mib), seconds,
                         static_cast<unsigned long long>(tail));
            return 1;
        }
        if (!fetch(tail, std::make_shared<SpeedLimiter>(limit), run))
            return 1;
        limited.emplace_back(mib, run);
    }
    if (!unlimited(kUnlimitedRuns / 2))
        return 1;
    const double reference = Median(unlimitedPerGib);
    for (const auto& [mib, result] : limited) {
        const double rate = mibPerSecond(result);
        std::printf(
            "limit %3llu MiB/s %7.1f MiB in %6.3f s = %8.3f MiB/s (%.3f of the limit), processor %.3f s "
            "= %.3f s/GiB (%.2f x no limit)\n",
            static_cast<unsigned long long>(mib), static_cast<double>(result.bytes) / kMegabyte, result.wall,
            rate, rate / static_cast<double>(mib), result.cpu, perGib(result), perGib(result) / reference);
        const std::string key = std::to_string(mib);
        PrintResult("rate_" + key, rate);
        PrintResult("rate_ratio_" + key, rate / static_cast<double>(mib));
        PrintResult("cpu_gib_" + key, perGib(result));
        PrintResult("cpu_ratio_" + key, perGib(result) / reference);
    }
    PrintResult("cpu_gib_unlimited", reference);
    fs::remove_all(out);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "cannot initialise the toolkit\n");
        return 1;
    }
    // Worker errors would otherwise be lost; a failed transfer must not pass for a fast one.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string mode = argc > 1 ? argv[1] : "";
    int result = 2;
    const auto list = [&](const char* path) {
        std::vector<Entry> entries = ReadList(path);
        if (entries.empty())
            std::fprintf(stderr, "no \"<url>\\t<size>\" line in %s\n", path);
        return entries;
    };
    const bool hasList = argc > 2 && mode != "warm" && mode != "fill" && mode != "fill-set";
    if (hasList && list(argv[2]).empty())
        result = 1;
    else if (mode == "warm" && argc == 3)
        result = Warm(std::strtoull(argv[2], nullptr, 10));
    else if (mode == "fill" && argc == 4)
        result = Fill(argv[2], std::strtoull(argv[3], nullptr, 10));
    else if (mode == "fill-set" && argc == 5)
        result = FillSet(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    else if (mode == "download" && argc == 5)
        result = Download(list(argv[2]), fs::absolute(argv[3]), std::max(1, std::atoi(argv[4])), false, true);
    else if (mode == "connections" && argc == 5)
        result = Download(list(argv[2]), fs::absolute(argv[3]), std::max(1, std::atoi(argv[4])), true, false);
    else if (mode == "resume" && argc == 6)
        result = Resume(list(argv[2]), fs::absolute(argv[3]), std::max(1, std::atoi(argv[4])), argv[5]);
    else if (mode == "memory" && argc == 4)
        result = Memory(list(argv[2]), fs::absolute(argv[3]));
    else if (mode == "size" && argc == 4)
        result = Size(list(argv[2]), std::max(1, std::atoi(argv[3])));
    else if (mode == "limit" && argc >= 6) {
        std::vector<uint64_t> limits;
        for (int i = 5; i < argc; ++i)
            limits.push_back(std::strtoull(argv[i], nullptr, 10));
        result = Limit(list(argv[2]), fs::absolute(argv[3]), std::atof(argv[4]), limits);
    } else
        std::fprintf(stderr,
                     "usage: %s warm <gib> | fill <file> <bytes> | fill-set <folder> <count> <bytes> |\n"
                     "  download <list> <out> <runs> | connections <list> <out> <runs> |\n"
                     "  resume <list> <out> <runs> <log> | memory <list> <out> |\n"
                     "  size <list> <runs> | limit <list> <out> <seconds> <MiB/s>...\n",
                     argv[0]);
    curl_global_cleanup();
    return result;
}
