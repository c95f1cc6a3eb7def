/*
 * Lists processes by reading the all-digit entries of a process folder, which is /proc unless
 * another is given. It sorts their ids and names each process from its exe link, its command line
 * or its command name. RunsFile compares the file behind a process's exe link with a given path by
 * file identity rather than by text. Nothing is cached, so each call reads the folder again and a
 * process may vanish between List and RunsFile.
 */
#include "platform/ProcessTable.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {
const char* const kSystemTable = "/proc";
const char kPathSeparator = '/';
const char* const kExecutableLink = "exe";
const char* const kCommandLineFile = "cmdline";
const char* const kCommandNameFile = "comm";

fs::path ToPath(const wxString& text)
{
    return fs::u8path(text.utf8_string());
}

std::string FileNamePartOf(const std::string& path)
{
    const size_t last = path.find_last_of(kPathSeparator);
    // "/usr/bin/editor" gives "editor"; a text without a separator is returned whole.
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string ReadSmallFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The executable's file name as the system lists it. A process whose executable link cannot
// be read still has a name, from its command line (or its command name when that is empty).
std::string ProcessName(const fs::path& process, bool* opened)
{
    std::error_code error;
    const fs::path link = fs::read_symlink(process / kExecutableLink, error);
    *opened = !error;
    if (*opened)
        return FileNamePartOf(link.string());
    const std::string commandLine = ReadSmallFile(process / kCommandLineFile);
    // The command line is made of NUL-separated arguments. The first is the program as it was
    // started, possibly without any folder.
    const std::string first = commandLine.substr(0, commandLine.find('\0'));
    if (!first.empty())
        return FileNamePartOf(first);
    std::string name = ReadSmallFile(process / kCommandNameFile);
    // The command name file ends with a newline, which is not part of the name.
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}
} // namespace

ProcessTable::ProcessTable(const wxString& source) : source_(source.empty() ? wxString(kSystemTable) : source) {}

wxString ProcessTable::FileNamePart(const wxString& path)
{
    return wxString::FromUTF8(FileNamePartOf(path.utf8_string()));
}

std::vector<ProcessTable::Process> ProcessTable::List() const
{
    const fs::path table = ToPath(source_);
    std::vector<uint32_t> ids;
    std::error_code error;
    for (fs::directory_iterator it(table, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only all-digit names are process ids; other entries of the folder are skipped.
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        // A digit string too long for unsigned long makes stoul throw out_of_range, and that entry
        // is skipped.
        try {
            ids.push_back(static_cast<uint32_t>(std::stoul(name)));
        } catch (const std::exception&) {
            continue;
        }
    }
    std::sort(ids.begin(), ids.end());

    std::vector<Process> processes;
    for (const uint32_t id : ids) {
        Process process;
        process.id = id;
        process.name = wxString::FromUTF8(ProcessName(table / std::to_string(id), &process.opened));
        processes.push_back(process);
    }
    return processes;
}

std::optional<bool> ProcessTable::RunsFile(const Process& process, const wxString& path) const
{
    const fs::path link = ToPath(source_) / std::to_string(process.id) / kExecutableLink;
    std::error_code error;
    // The same file, whatever path it was started by (links, "..", other mounts).
    const bool readable = fs::exists(link, error);
    const bool same = readable && fs::equivalent(link, ToPath(path), error);
    // A link that does not exist or cannot be checked, or a comparison that fails, gives nothing
    // rather than false.
    if (!readable || error)
        return std::nullopt;
    return same;
}
