// Verifying an install (InstallVerifier, every core) against sha256sum -c of the same files.
//   verify_bench generate <folder> <megabytes>   writes an install of mixed file sizes
//   verify_bench run <folder> <runs>             checks it with both, alternating
#include "BenchTools.h"

#include "download/InstallVerifier.h"

#include <wx/init.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using benchtools::Median;
using benchtools::Random;

namespace {

const uint64_t kMegabyte = 1 << 20;
// The digest list lives in the install folder, so listing and verifying must skip it.
const char* const kSumsFile = "SHA256SUMS";

// A game's mix: a few big packs, many middling files, a tail of small ones.
int Generate(const fs::path& root, uint64_t megabytes)
{
    Random random(20261217);
    const uint64_t total = megabytes * kMegabyte;
    uint64_t written = 0;
    for (int file = 0; written < total; ++file) {
        const uint64_t kind = random.Below(10);
        // kind 0 (one in ten) is 64 MiB, 1 to 5 is 1 MiB up to 9 MiB, and 6 to 9 is 1 KiB up to
        // 257 KiB.
        uint64_t size = kind == 0  ? 64 * kMegabyte
                        : kind < 6 ? kMegabyte + random.Below(8 * kMegabyte)
                                   : 1024 + random.Below(256 * 1024);
        // Clamping makes the install exactly the requested size: with 10 MiB left, a 64 MiB pick
        // writes 10 MiB and ends the loop.
        size = std::min(size, total - written);
        // All files sit one level down, in dir0 to dir7.
        const fs::path folder = root / ("dir" + std::to_string(random.Below(8)));
        fs::create_directories(folder);
        benchtools::WriteRandom(folder / ("file" + std::to_string(file) + ".dat"), size, random);
        written += size;
    }
    // The digests, as the configuration would give them.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != kSumsFile)
            names.push_back(fs::relative(entry.path(), root).string());
    // Sorted so the digest file lists paths in the same order each time.
    std::sort(names.begin(), names.end());
    // The root arrives as $0 for the cd, so the digests are printed with paths relative to it.
    std::vector<std::string> args = {"sh", "-c", "cd \"$0\" && shift && sha256sum \"$@\"", root.string()};
    args.insert(args.end(), names.begin(), names.end());
    return benchtools::RunTool(args, (root / kSumsFile).string()) ? 0 : 1;
}

std::vector<InstallVerifier::Item> ItemsOf(const fs::path& root)
{
    std::vector<InstallVerifier::Item> items;
    std::ifstream sums(root / kSumsFile);
    std::string line;
    while (std::getline(sums, line)) {
        // sha256sum's text format puts two spaces between digest and path; lines without them are
        // skipped.
        const size_t space = line.find("  ");
        if (space == std::string::npos)
            continue;
        InstallVerifier::Item item;
        const fs::path path = root / line.substr(space + 2);
        item.path = wxString::FromUTF8(path.string());
        // The size is read from disk, and file_size throws if a listed file is missing.
        item.size = fs::file_size(path);
        item.kind = InstallVerifier::Kind::Sha256;
        item.sha256 = wxString::FromUTF8(line.substr(0, space));
        items.push_back(item);
    }
    return items;
}

int Run(const fs::path& root, int runs)
{
    const std::vector<InstallVerifier::Item> items = ItemsOf(root);
    uint64_t bytes = 0;
    for (const auto& item : items)
        bytes += item.size;
    struct Tool
    {
        std::string name;
        std::function<bool()> verify;
    };
    const std::vector<Tool> tools = {
        {"brisko",
         [&] {
             // Built inside the timed call, so setting up the verifier counts in every run.
             InstallVerifier verifier(items);
             std::vector<size_t> wrong;
             // A verdict needs Run to succeed and no item reported wrong.
             return verifier.Run(InstallVerifier::DefaultThreads(), &wrong) && wrong.empty();
         }},
        {"sha256sum",
         [&] {
             return benchtools::RunTool(
                 {"sh", "-c", "cd \"$0\" && sha256sum --quiet -c " + std::string(kSumsFile), root.string()});
         }},
    };
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> cpu;
    // Round 0 warms the page cache and is not counted: both read the files from memory.
    for (int round = 0; round <= runs; ++round) {
        for (size_t i = 0; i < tools.size(); ++i) {
            // With two tools the order flips every round: brisko first on even rounds, sha256sum
            // first on odd ones.
            const Tool& tool = tools[(i + static_cast<size_t>(round)) % tools.size()];
            const benchtools::Timing timing = benchtools::Measure(tool.verify);
            if (!timing.ok) {
                std::fprintf(stderr, "%s found the install wrong\n", tool.name.c_str());
                return 1;
            }
            // Round 0 still fails the benchmark on a wrong install, it only skips the timing.
            if (round == 0)
                continue;
            times[tool.name].push_back(timing.wall);
            cpu[tool.name].push_back(timing.cpu);
            std::printf("run %d %-9s %8.3f s  (processor %.3f s)\n", round, tool.name.c_str(), timing.wall,
                        timing.cpu);
            std::fflush(stdout);
        }
    }
    std::printf("\nmedian of %d runs, %zu files, %.1f MiB, %u threads\n", runs, items.size(),
                static_cast<double>(bytes) / kMegabyte, InstallVerifier::DefaultThreads());
    for (const Tool& tool : tools) {
        benchtools::PrintResult(tool.name, Median(times[tool.name]));
        benchtools::PrintResult("cpu_" + tool.name, Median(cpu[tool.name]));
    }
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
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4)
        return Generate(fs::absolute(argv[2]), std::strtoull(argv[3], nullptr, 10));
    if (mode == "run" && argc == 4)
        return Run(fs::absolute(argv[2]), std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "usage: %s generate <folder> <megabytes> | run <folder> <runs>\n", argv[0]);
    return 2;
}
