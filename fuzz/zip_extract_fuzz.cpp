// Extraction of arbitrary archive bytes: whatever the archive holds, nothing appears outside
// the archive's folder, no link planted in that folder is followed, every link the extraction
// makes points inside the folder, and no file gets set-id bits.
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
// A link that an archive could try to write through, pointing out of the archive's folder.
const char* const kPlantedLink = "escape";
const char* const kPlantedTarget = "../outside";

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
    fs::create_directory_symlink(kPlantedTarget, root / "inside" / kPlantedLink);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FILE* out = std::fopen((root / "inside" / kArchiveName).c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        FuzzFail("cannot write the archive");
}

// Whether a link's target, read from the link's folder, stays below `inside` without any help of
// the file system: relative, and no ".." climbs above the folder.
bool PointsInside(const fs::path& inside, const fs::path& link)
{
    const fs::path target = fs::read_symlink(link);
    if (target.empty() || target.is_absolute())
        return false;
    int depth = 0;
    for (const fs::path& part : link.parent_path().lexically_relative(inside))
        if (part != ".")
            ++depth;
    for (const fs::path& part : target) {
        if (part == "..")
            --depth;
        else if (part != "." && !part.empty())
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

void Check(const fs::path& root)
{
    std::vector<std::string> top;
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        top.push_back(entry.path().filename().string());
    if (top.size() != 2)
        FuzzFail("something appeared beside the archive's folder");
    if (!fs::is_empty(root / "outside"))
        FuzzFail("something was written through the planted link");

    const fs::path inside = root / "inside";
    for (auto it = fs::recursive_directory_iterator(inside); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            FuzzFail("cannot read back " + path.string());
        if (S_ISLNK(info.st_mode)) {
            const bool planted = path == inside / kPlantedLink && fs::read_symlink(path) == kPlantedTarget;
            if (!planted && !PointsInside(inside, path))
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
