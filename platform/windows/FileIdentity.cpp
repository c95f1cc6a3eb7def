/*
 * Gives each file a volume serial number and a 64-bit index, both read from an open handle,
 * whether that handle comes from a path or from a descriptor. RemoveIfSame compares that pair
 * before it deletes a name.
 */
#include "platform/FileIdentity.h"

#include <wx/string.h>

#include <windows.h>

#include <io.h>

#include <memory>

namespace {
struct HandleCloser
{
    // CreateFileW fails with INVALID_HANDLE_VALUE, which is not null, so unique_ptr still calls
    // this and it must skip that value.
    void operator()(HANDLE handle) const
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
} // namespace

std::optional<FileIdentity> FileIdentity::Of(const char* path)
{
    return Of(wxString::FromUTF8(path).ToStdWstring().c_str());
}

// The volume serial number and file index stand for device and inode; a reparse point is
// opened itself, not what it leads to.
std::optional<FileIdentity> FileIdentity::Of(const wchar_t* path)
{
    // Only attribute access is asked for, and backup semantics let folders be opened too.
    std::unique_ptr<void, HandleCloser> file(::CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return OfHandle(file.get());
}

std::optional<FileIdentity> FileIdentity::OfOpen(int descriptor)
{
    // The runtime still owns this handle, so it is not closed here; -1 means the descriptor is not
    // open.
    const intptr_t handle = ::_get_osfhandle(descriptor);
    if (handle == -1)
        return std::nullopt;
    return OfHandle(reinterpret_cast<HANDLE>(handle));
}

std::optional<FileIdentity> FileIdentity::OfHandle(void* handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // For example, a high part of 1 and a low part of 5 give 4294967301.
    const uint64_t index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return FileIdentity(info.dwVolumeSerialNumber, index);
}

bool FileIdentity::RemoveIfSame(const char* path) const
{
    return RemoveIfSame(wxString::FromUTF8(path).ToStdWstring().c_str());
}

bool FileIdentity::RemoveIfSame(const wchar_t* path) const
{
    const std::optional<FileIdentity> now = Of(path);
    // Returns false when the name is gone, names another file, or the delete fails.
    return now && *now == *this && ::DeleteFileW(path) != 0;
}
