/*
 * Lists the running processes from a toolhelp snapshot and tells whether a process runs a given
 * file. List gives each process its id, the file-name part of its executable and whether its full
 * image path could be read. RunsFile reads that path again and compares the two files by volume
 * serial number and file index, so two spellings of one file still match.
 */
#include "platform/ProcessTable.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>

namespace {
const wchar_t* const kPathSeparators = L"\\/";

struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        // CreateToolhelp32Snapshot and CreateFileW fail with INVALID_HANDLE_VALUE and OpenProcess
        // with null, so the deleter skips both.
        if (handle && handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The full path of the process's executable; empty when the process cannot be opened.
std::wstring ImagePath(uint32_t id)
{
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process)
        return std::wstring();
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process.get(), 0, &path[0], &length)) {
            path.resize(length);
            return path;
        }
        // The buffer starts at MAX_PATH and doubles on ERROR_INSUFFICIENT_BUFFER: 260, 520 and on
        // to 33280. Once that size also fails, the size check gives up with an empty path, as it
        // does on any other error.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= UNICODE_STRING_MAX_CHARS)
            return std::wstring();
        path.resize(path.size() * 2);
    }
}

// The volume and file index of a file: one file under every name it has.
bool FileKey(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info)
{
    // Access 0 is enough to read the file information. Backup semantics let a folder open too, and
    // sharing every mode lets an executable that is running be opened.
    Handle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    return ::GetFileInformationByHandle(file.get(), info) != 0;
}
} // namespace

// The source folder has no meaning here: the system's snapshot is the only table.
ProcessTable::ProcessTable(const wxString& source) : source_(source) {}

wxString ProcessTable::FileNamePart(const wxString& path)
{
    const std::wstring wide = path.ToStdWstring();
    const size_t last = wide.find_last_of(kPathSeparators);
    // For example, C:\Games\run.exe gives run.exe, and a name with no separator comes back
    // unchanged.
    return last == std::wstring::npos ? path : wxString(wide.substr(last + 1));
}

std::vector<ProcessTable::Process> ProcessTable::List() const
{
    std::vector<Process> processes;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        return processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        Process process;
        process.id = entry.th32ProcessID;
        process.name = FileNamePart(wxString(entry.szExeFile));
        // Each entry costs its own OpenProcess. The flag is false where the process cannot be
        // queried.
        process.opened = !ImagePath(process.id).empty();
        processes.push_back(process);
    }
    // The list is sorted by id, not left in snapshot order.
    std::sort(processes.begin(), processes.end(), [](const Process& a, const Process& b) { return a.id < b.id; });
    return processes;
}

std::optional<bool> ProcessTable::RunsFile(const Process& process, const wxString& path) const
{
    const std::wstring image = ImagePath(process.id);
    if (image.empty())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION running{}, wanted{};
    // The answer is unknown rather than false when the running image cannot be opened. A wanted
    // path that cannot be opened counts as run by no process.
    if (!FileKey(image, &running))
        return std::nullopt;
    if (!FileKey(path.ToStdWstring(), &wanted))
        return false;
    return running.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber &&
           running.nFileIndexHigh == wanted.nFileIndexHigh && running.nFileIndexLow == wanted.nFileIndexLow;
}
