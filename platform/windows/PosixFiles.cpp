/*
 * Supplies the POSIX file calls that the Windows C runtime lacks, namely pread, pwrite, fsync,
 * fdatasync and a wide open. Each is built on the Win32 handle behind a descriptor, along with the
 * mapping that turns Win32 errors into the errno values callers test.
 */
#include "platform/windows/PosixFiles.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <sys/stat.h>

int ErrnoOfWindowsError(unsigned long error)
{
    // Errors that callers need to tell apart get their own errno, and everything else becomes EIO.
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    default:
        return EIO;
    }
}

namespace {
OVERLAPPED At(long long offset)
{
    OVERLAPPED at{};
    // Splits the 64-bit offset into its two halves, so 5 GiB (0x140000000) gives an Offset of
    // 0x40000000 and an OffsetHigh of 1.
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFull);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
    return at;
}

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}
} // namespace

ssize_t pread(int fd, void* buffer, size_t count, long long offset)
{
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE || offset < 0) {
        // A negative offset is reported as EINVAL even when the descriptor is also bad.
        errno = offset < 0 ? EINVAL : EBADF;
        return -1;
    }
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    // One call moves at most UINT_MAX bytes, so larger counts come back short.
    const DWORD asked = count > UINT_MAX ? UINT_MAX : static_cast<DWORD>(count);
    if (!::ReadFile(file, buffer, asked, &got, &at)) {
        const DWORD error = ::GetLastError();
        // Reading past the end is reported as 0, which is the POSIX end of file.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = ErrnoOfWindowsError(error);
        return -1;
    }
    return static_cast<ssize_t>(got);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, long long offset)
{
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE || offset < 0) {
        errno = offset < 0 ? EINVAL : EBADF;
        return -1;
    }
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    const DWORD asked = count > UINT_MAX ? UINT_MAX : static_cast<DWORD>(count);
    if (!::WriteFile(file, buffer, asked, &written, &at)) {
        errno = ErrnoOfWindowsError(::GetLastError());
        return -1;
    }
    return static_cast<ssize_t>(written);
}

int fdatasync(int fd)
{
    // FlushFileBuffers has no data-only form, so both calls flush everything.
    return fsync(fd);
}

int fsync(int fd)
{
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (!::FlushFileBuffers(file)) {
        errno = ErrnoOfWindowsError(::GetLastError());
        return -1;
    }
    return 0;
}

int open(const wchar_t* path, int flags, int mode)
{
    // A mode of 0 passes no permissions; otherwise the file is readable, and writable as well if
    // any write bit is set.
    const int permissions = mode == 0 ? 0 : _S_IREAD | ((mode & 0222) ? _S_IWRITE : 0);
    return ::_wopen(path, flags | _O_BINARY, permissions);
}
