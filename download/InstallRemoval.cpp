/*
 * Removes an install by its manifest. Each recorded file and entry is deleted under the normalised
 * install folder; then empty folders below it are removed deepest first, and finally the folder
 * itself if it is empty. Links are never followed: a path whose folder is a link is logged and
 * skipped, and a folder that is a link is never emptied or removed. IsRemovable decides beforehand
 * whether a folder may be handled this way.
 */
#include "download/InstallRemoval.h"

#include "Pindle/log/logger"
#include "download/InstallManifest.h"

#include <wx/tokenzr.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kNotRemovedText = "Fail to remove installed file : ";
const char* const kThroughLinkText = "Not removed, its folder is a link : ";

fs::path ToPath(const wxString& text)
{
    return fs::u8path(text.utf8_string());
}

wxString FromPath(const fs::path& path)
{
    return wxString::FromUTF8(path.u8string());
}

// A real folder: not a link to one.
bool IsFolder(const fs::path& path)
{
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a folder does not count as a folder
    // here; an error also counts as not a folder.
    return fs::is_directory(fs::symlink_status(path, error));
}

// The path without "." and ".." parts and trailing separators, without asking the disk.
fs::path Normal(const wxString& path)
{
    fs::path normal = ToPath(path).lexically_normal();
    // lexically_normal leaves "/x/y/" with an empty file name. Dropping that part makes it equal
    // to "/x/y", while a root such as "/" stays as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

void RemoveOne(const fs::path& base, const wxString& relative)
{
    std::vector<wxString> parts;
    // wxTOKEN_STRTOK skips empty parts.
    wxStringTokenizer tokens(relative, "/", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens())
        parts.push_back(tokens.GetNextToken());
    if (parts.empty())
        return;
    fs::path path = base;
    // Each folder on the way must be a real folder. The walk stops at the first that is not, and
    // it logs only when something exists there, such as a link or a file.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path /= ToPath(parts[i]);
        if (!IsFolder(path)) {
            std::error_code ignored;
            if (fs::exists(fs::symlink_status(path, ignored)))
                Logger::ErrorLog(kThroughLinkText + relative);
            return;
        }
    }
    path /= ToPath(parts.back());
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A folder in place of a file is the player's.
    if (!fs::exists(status) || fs::is_directory(status))
        return;
    // A file that is already gone returns false without an error and is not logged; only a real
    // failure is logged.
    if (!fs::remove(path, error) && error)
        Logger::ErrorLog(kNotRemovedText + relative);
}

// Every folder below `base`, deepest first, links not followed.
std::vector<fs::path> FoldersDeepestFirst(const fs::path& base)
{
    std::vector<fs::path> folders;
    std::error_code error;
    // An error ends the walk quietly, leaving fewer folders to try.
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path());
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        // Sorted by number of path parts, so each folder is tried after every folder inside it.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    return folders;
}
} // namespace

bool InstallRemoval::IsRemovable(const wxString& folder, const wxString& recorded, const wxString& home)
{
    const fs::path path = Normal(folder);
    // The folder must be absolute, must equal the recorded install folder once both are
    // normalised, and must not be a root.
    if (!path.is_absolute() || path != Normal(recorded) || path == path.root_path())
        return false;
    const fs::path homePath = Normal(home);
    if (!home.empty()) {
        // The home folder, or one that holds it.
        const auto mismatch = std::mismatch(path.begin(), path.end(), homePath.begin(), homePath.end());
        if (mismatch.first == path.end())
            return false;
    }
    return IsFolder(path);
}

std::vector<wxString> InstallRemoval::RemoveFiles(const InstallManifest& manifest)
{
    const fs::path base = Normal(manifest.installFolder);
    // Paths are checked again here, so one that fails IsContainedPath is skipped instead of
    // removed.
    for (const InstallManifest::File& file : manifest.files)
        if (InstallManifest::IsContainedPath(file.path))
            RemoveOne(base, file.path);
    for (const InstallManifest::Archive& archive : manifest.archives)
        for (const InstallManifest::Entry& entry : archive.entries)
            if (InstallManifest::IsContainedPath(entry.path))
                RemoveOne(base, entry.path);

    std::error_code error;
    for (const fs::path& folder : FoldersDeepestFirst(base))
        if (fs::is_empty(folder, error))
            fs::remove(folder, error);
    if (IsFolder(base) && fs::is_empty(base, error))
        fs::remove(base, error);

    std::vector<wxString> left;
    if (!IsFolder(base))
        return left;
    // What is left is listed relative to base: links and anything that is not a folder, sorted.
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error))
        if (it->is_symlink(error) || !it->is_directory(error))
            left.push_back(FromPath(it->path().lexically_relative(base)));
    std::sort(left.begin(), left.end());
    return left;
}
