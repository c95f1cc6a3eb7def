// Extraction speed of UncompressThread against unzip and bsdtar on the same archive.
//   extract_bench generate <folder> <megabytes>   writes a mixed tree to pack with zip
//   extract_bench run <archive> <runs>            extracts it with every tool, alternating
#include "BenchTools.h"

#include "download/Status.h"
#include "download/ThreadEvents.h"
#include "download/Threader.h"
#include "download/UncompressThread.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using benchtools::HasTool;
using benchtools::Median;
using benchtools::Random;
using benchtools::RunTool;
using benchtools::WriteRandom;

namespace {

// 1 << 20 is 1048576 bytes, computed as int and then widened; sizes below are multiples of it.
const uint64_t kMegabyte = 1 << 20;

// Word salad: compresses about as well as game scripts, logs and configuration text.
void WriteText(const fs::path& path, uint64_t size, Random& random)
{
    static const char* const kWords[] = {
        "the",    "level", "player", "texture", "sound",  "shader", "config", "value",    "return", "enemy",
        "weapon", "map",   "quest",  "dialog",  "render", "frame",  "buffer", "object",   "spawn",  "health",
        "mana",   "item",  "door",   "key",     "light",  "shadow", "water",  "terrain",  "cloud",  "sky",
        "if",     "else",  "for",    "while",   "true",   "false",  "null",   "function", "local",  "end",
        "0",      "1",     "42",     "255",     "3.14",   "=",      "{",      "}",        "(",      ")"};
    // Counted from the array itself, so the fifty words can change without touching the loop.
    const size_t wordCount = sizeof(kWords) / sizeof(kWords[0]);
    std::string text;
    // Lines are only appended whole, so the text can overrun size by part of one line before the
    // resize below.
    text.reserve(size + 64);
    while (text.size() < size) {
        // Each line has 3 to 14 words, each followed by a space.
        const uint64_t words = 3 + random.Below(12);
        for (uint64_t i = 0; i < words; ++i) {
            text += kWords[random.Below(wordCount)];
            text += ' ';
        }
        text += '\n';
    }
    // resize trims the overrun, usually mid-word, so the file is exactly size bytes.
    text.resize(size);
    std::ofstream(path, std::ios::binary) << text;
}

int Generate(const fs::path& root, uint64_t megabytes)
{
    Random random(20240611);
    const uint64_t total = megabytes * kMegabyte;
    uint64_t written = 0;
    int file = 0;
    // The loop stops only after the write that reaches total, so the tree can exceed the request
    // by up to one file; asking for 0 megabytes writes nothing.
    while (written < total) {
        // Nested folders up to four levels, like an installed game.
        fs::path folder = root;
        // One to four levels, each named dir0 to dir3, so many files share folders.
        const uint64_t depth = 1 + random.Below(4);
        for (uint64_t level = 0; level < depth; ++level)
            folder /= "dir" + std::to_string(random.Below(4));
        fs::create_directories(folder);
        // kind 0 to 2 (three in ten) writes random .pak data of 256 KiB up to about 4.25 MiB; 3 to
        // 6 writes .lua text of 4 KiB up to about 516 KiB; 7 to 9 writes small .cfg text of 256
        // bytes up to about 16.25 KiB.
        const uint64_t kind = random.Below(10);
        uint64_t size;
        if (kind < 3) {
            size = kMegabyte / 4 + random.Below(4 * kMegabyte);
            WriteRandom(folder / ("blob" + std::to_string(file) + ".pak"), size, random);
        } else if (kind < 7) {
            size = 4096 + random.Below(512 * 1024);
            WriteText(folder / ("text" + std::to_string(file) + ".lua"), size, random);
        } else {
            size = 256 + random.Below(16 * 1024);
            WriteText(folder / ("small" + std::to_string(file) + ".cfg"), size, random);
        }
        written += size;
        // The counter goes into every name, so no two files collide even in the same folder.
        ++file;
    }
    std::printf("generated %d files, %llu bytes\n", file, static_cast<unsigned long long>(written));
    return 0;
}

// Our worker deletes the archive it extracted, so it gets a hard link of its own.
bool RunWorker(const fs::path& archive, const fs::path& folder)
{
    const fs::path link = folder / archive.filename();
    std::error_code error;
    // Hard links fail across file systems, so a copy is tried then. Both run inside the timed
    // call, so a copy adds to this worker's time.
    fs::create_hard_link(archive, link, error);
    if (error)
        fs::copy_file(archive, link, error);
    if (error)
        return false;
    // Ended and complete appear in both lists; success below asks only for complete.
    benchtools::EventWaiter waiter({ID_UNCOMPRESS_STATUS, ID_UNCOMPRESS_ENDED, ID_UNCOMPRESS_COMPLETE},
                                   {ID_UNCOMPRESS_ENDED, ID_UNCOMPRESS_COMPLETE});
    // slot is declared before the thread is made because its address is handed to it and to
    // Threader along with the lock.
    Thread* slot = nullptr;
    wxCriticalSection lock;
    slot = new UncompressThread({wxString(link.string())}, &waiter, &slot, &lock, "extracting");
    if (!Threader(&slot, &lock).Start())
        return false;
    waiter.WaitForEnd(&slot, &lock);
    // Flushing here puts the worker's log messages on stderr before the next tool's output.
    wxLog::FlushActive();
    // Success needs the complete event and the link gone, since the worker deletes what it
    // extracted.
    return waiter.Saw(ID_UNCOMPRESS_COMPLETE) && !fs::exists(link);
}

// Files and bytes of an extracted tree, to check that every tool produced the same result.
std::pair<uint64_t, uint64_t> TreeSignature(const fs::path& root)
{
    uint64_t files = 0;
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Only regular files count, so tools that differ in creating empty folders still match.
        if (!entry.is_regular_file())
            continue;
        ++files;
        bytes += entry.file_size();
    }
    return {files, bytes};
}

int Run(const fs::path& archive, int runs)
{
    // The archive path is absolute (see main), so the scratch folder sits next to it and never
    // contains it.
    const fs::path scratch = archive.parent_path() / "bench-out";
    struct Tool
    {
        std::string name;
        std::function<bool(const fs::path&)> extract;
    };
    // This worker is always measured; unzip and bsdtar join only when HasTool finds them.
    std::vector<Tool> tools = {
        {"brisko", [&](const fs::path& folder) { return RunWorker(archive, folder); }}};
    if (HasTool("unzip"))
        tools.push_back({"unzip", [&](const fs::path& folder) {
                             // -o overwrites without asking and -q keeps output quiet, so neither
                             // prompts nor printing enters the time.
                             return RunTool({"unzip", "-o", "-q", archive.string(), "-d", folder.string()});
                         }});
    if (HasTool("bsdtar"))
        tools.push_back({"bsdtar", [&](const fs::path& folder) {
                             return RunTool({"bsdtar", "-xf", archive.string(), "-C", folder.string()});
                         }});

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> cpu;
    std::pair<uint64_t, uint64_t> expected{0, 0};
    // Round 0 warms the page cache and fresh memory and is not counted.
    for (int round = 0; round <= runs; ++round) {
        for (size_t i = 0; i < tools.size(); ++i) {
            // Alternate the order so no tool always runs right after the same other one.
            const Tool& tool = tools[(i + static_cast<size_t>(round)) % tools.size()];
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            ::sync();
            const benchtools::Timing timing = benchtools::Measure([&] { return tool.extract(scratch); });
            // A failure stops the whole benchmark and leaves scratch behind.
            if (!timing.ok) {
                std::fprintf(stderr, "%s failed\n", tool.name.c_str());
                return 1;
            }
            if (round == 0) {
                const auto signature = TreeSignature(scratch);
                // Round 0 starts with index 0, so this worker's tree becomes the reference; a tree
                // with no files leaves the reference at zero and the next tool sets it again.
                if (expected.first == 0)
                    expected = signature;
                if (signature != expected) {
                    std::fprintf(stderr, "%s extracted %llu files / %llu bytes, expected %llu / %llu\n",
                                 tool.name.c_str(), static_cast<unsigned long long>(signature.first),
                                 static_cast<unsigned long long>(signature.second),
                                 static_cast<unsigned long long>(expected.first),
                                 static_cast<unsigned long long>(expected.second));
                    return 1;
                }
            } else {
                times[tool.name].push_back(timing.wall);
                cpu[tool.name].push_back(timing.cpu);
                std::printf("run %d %-7s %8.3f s  (processor %.3f s)\n", round, tool.name.c_str(),
                            timing.wall, timing.cpu);
                std::fflush(stdout);
            }
        }
    }
    fs::remove_all(scratch);

    // A ratio below 1 means this worker is faster: 2.0 s against unzip's 4.0 s prints 0.50.
    const double ours = Median(times["brisko"]);
    std::printf("\nmedian of %d runs on %s (%.1f MB)\n", runs, archive.filename().c_str(),
                static_cast<double>(fs::file_size(archive)) / kMegabyte);
    for (const Tool& tool : tools) {
        const double median = Median(times[tool.name]);
        std::printf("  %-7s %8.3f s", tool.name.c_str(), median);
        if (tool.name != "brisko")
            std::printf("   brisko/%s = %.2f", tool.name.c_str(), ours / median);
        std::printf("\n");
    }
    for (const Tool& tool : tools) {
        // Machine-readable lines follow the table, processor times under a cpu_ prefix.
        benchtools::PrintResult(tool.name, Median(times[tool.name]));
        benchtools::PrintResult("cpu_" + tool.name, Median(cpu[tool.name]));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The toolkit must be up before the worker thread and its events are used.
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "cannot initialise the toolkit\n");
        return 1;
    }
    // Extraction errors would otherwise be lost; they matter for a fair comparison.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4)
        return Generate(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "run" && argc == 4)
        return Run(fs::absolute(argv[2]), std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "usage: %s generate <folder> <megabytes> | run <archive> <runs>\n", argv[0]);
    // Status 2 marks bad usage, apart from the 1 of a failed run.
    return 2;
}
