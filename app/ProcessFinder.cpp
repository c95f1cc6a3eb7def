#include "app/ProcessFinder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char kPathSeparator = '/';
const char* const kExecutableLink = "exe";
const char* const kCommandLineFile = "cmdline";
const char* const kCommandNameFile = "comm";

fs::path ToPath(const wxString& text)
{
    return fs::u8path(text.utf8_string());
}

std::string FileNamePart(const std::string& path)
{
    const size_t last = path.find_last_of(kPathSeparator);
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string ReadSmallFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The process ids of the table in ascending order; empty when it cannot be read.
std::vector<uint32_t> ListProcesses(const fs::path& table)
{
    std::vector<uint32_t> ids;
    std::error_code error;
    for (fs::directory_iterator it(table, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        try {
            ids.push_back(static_cast<uint32_t>(std::stoul(name)));
        } catch (const std::exception&) {
            continue;
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The executable's file name as the system lists it. A process whose executable link cannot
// be read still has a name, from its command line (or its command name when that is empty).
std::string ProcessName(const fs::path& process, bool* opened)
{
    std::error_code error;
    const fs::path link = fs::read_symlink(process / kExecutableLink, error);
    *opened = !error;
    if (*opened)
        return FileNamePart(link.string());
    const std::string commandLine = ReadSmallFile(process / kCommandLineFile);
    const std::string first = commandLine.substr(0, commandLine.find('\0'));
    if (!first.empty())
        return FileNamePart(first);
    std::string name = ReadSmallFile(process / kCommandNameFile);
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}
} // namespace

ProcessFinder::ProcessFinder(const wxString& processTable) : processTable_(processTable) {}

int32_t ProcessFinder::FindRunning(const wxString& path, int32_t mode)
{
    mode_ = mode;
    targets_.clear();
    ProcessTarget target;
    target.path = path;
    target.name = wxString::FromUTF8(FileNamePart(path.utf8_string()));
    targets_.push_back(target);

    std::error_code error;
    if (!fs::exists(ToPath(path), error) || target.name.empty())
        return RESULT_NO_FILE;

    const fs::path table = ToPath(processTable_);
    for (const uint32_t id : ListProcesses(table)) {
        const bool undecided = std::any_of(targets_.begin(), targets_.end(),
                                           [](const ProcessTarget& t) { return t.state == STATE_UNDECIDED; });
        if (!undecided)
            break;
        const fs::path process = table / std::to_string(id);
        bool opened = false;
        const std::string name = ProcessName(process, &opened);
        for (ProcessTarget& candidate : targets_) {
            if (candidate.state != STATE_UNDECIDED || candidate.name.utf8_string() != name)
                continue;
            if (opened) {
                // The same file, whatever path it was started by (links, "..", other mounts).
                const bool readable = fs::exists(process / kExecutableLink, error);
                const bool same =
                    readable && fs::equivalent(process / kExecutableLink, ToPath(candidate.path), error);
                if (readable && !error)
                    candidate.state = same ? RESULT_RUNNING : RESULT_NOT_RUNNING;
            } else if (mode_ == MODE_COUNT_UNOPENED) {
                candidate.state = RESULT_RUNNING;
            }
            if (candidate.state == RESULT_RUNNING)
                candidate.processId = id;
        }
    }
    const int32_t state = targets_.front().state;
    return state == STATE_UNDECIDED ? RESULT_NOT_RUNNING : state;
}

uint32_t ProcessFinder::FoundProcessId() const
{
    return targets_.empty() ? 0 : targets_.front().processId;
}
