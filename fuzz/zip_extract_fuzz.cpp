// Extraction of arbitrary archive bytes: whatever the archive holds, nothing appears outside the
// archive's folder but through the folder link the player made there, every link the extraction
// makes resolves (through every link, as the kernel follows them) inside the folder or the
// player's linked folder, and no file gets set-id bits.
#include "download/UncompressThread.h"
#include "fuzz/FuzzEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kArchiveName = "game.zip";
// The player's own link to a folder beside the archive's: entries land through it.
const char* const kPlantedLink = "linked";
const char* const kPlantedTarget = "../players";
const size_t kTopEntries = 3;

// Runs the worker's job on the calling thread.
class Extraction : public UncompressThread
{
  public:
    explicit Extraction(const wxString& archive)
        : UncompressThread({archive}, nullptr, nullptr, nullptr, wxString())
    {
    }
    void RunHere() { Entry(); }
};

void Prepare(const fs::path& root, const uint8_t* data, size_t size)
{
    std::error_code error;
    fs::remove_all(root, error);
    fs::create_directories(root / "inside");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "players");
    fs::create_directory_symlink(kPlantedTarget, root / "inside" / kPlantedLink);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen((root / "inside" / kArchiveName).c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        FuzzFail("cannot write the archive");
}

bool IsBelow(const fs::path& path, const fs::path& folder)
{
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Where the kernel leads the link once it follows every link on the way; a loop leads nowhere.
bool ResolvesInside(const fs::path& link, const std::vector<fs::path>& allowed)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(link, error);
    if (error)
        return error == std::errc::too_many_symbolic_link_levels;
    for (const fs::path& folder : allowed)
        if (resolved == folder || IsBelow(resolved, folder))
            return true;
    return false;
}

void CheckTree(const fs::path& tree, const fs::path& planted, const std::vector<fs::path>& allowed)
{
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            FuzzFail("cannot read back " + path.string());
        if (S_ISLNK(info.st_mode)) {
            if (path != planted && !ResolvesInside(path, allowed))
                FuzzFail("extraction made a link that leaves the folder: " + path.string() + " -> " +
                         fs::read_symlink(path).string());
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            FuzzFail("extraction made something other than a file or folder: " + path.string());
        if ((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
            FuzzFail("extraction set special mode bits: " + path.string());
    }
}

void Check(const fs::path& root)
{
    size_t top = 0;
    for (auto it = fs::directory_iterator(root); it != fs::directory_iterator(); ++it)
        ++top;
    if (top != kTopEntries)
        FuzzFail("something appeared beside the archive's folder");
    if (!fs::is_empty(root / "outside"))
        FuzzFail("something was written outside the folder");
    const fs::path inside = root / "inside";
    const fs::path planted = inside / kPlantedLink;
    if (!fs::is_symlink(planted) || fs::read_symlink(planted) != kPlantedTarget)
        FuzzFail("the player's link was replaced");
    const std::vector<fs::path> allowed = {fs::canonical(inside), fs::canonical(root / "players")};
    CheckTree(inside, planted, allowed);
    CheckTree(root / "players", planted, allowed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzEnvironment::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path root = fs::path(FuzzEnvironment::Get().Scratch()) / "zip";
    Prepare(root, data, size);
    Extraction extraction(wxString::FromUTF8((root / "inside" / kArchiveName).string()));
    extraction.RunHere();
    Check(root);
    return 0;
}
