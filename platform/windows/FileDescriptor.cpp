/*
 * Gives the descriptor wrapper its Windows form. Paths arrive as UTF-8 or UTF-16, and names that
 * are reparse points are refused. Files are opened through CreateFileW with every share mode and
 * then wrapped as C runtime descriptors, so reads, writes, sizes and syncs go through the
 * runtime's descriptor calls and the shared pread family. Each object owns one descriptor, with -1
 * meaning none; a move hands it over and leaves the source at -1, and Close runs from the
 * destructor.
 */
#include "platform/FileDescriptor.h"

#include <wx/string.h>

#include <windows.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {
std::wstring Wide(const char* utf8)
{
    return wxString::FromUTF8(utf8).ToStdWstring();
}

// A name that is a reparse point (a symbolic link or junction) is not opened: the no-follow
// rule of the Linux half.
bool IsLink(const wchar_t* path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Maps POSIX permission bits to the runtime's two: always readable, and writable if any owner,
// group or other write bit is set, so 0644 gives read and write while 0444 gives read only.
int Permissions(mode_t mode)
{
    return _S_IREAD | ((mode & 0222) ? _S_IWRITE : 0);
}

// Maps open flags to a CreateFileW disposition: O_CREAT with O_EXCL fails on an existing file,
// O_CREAT alone opens or creates and empties the file only with O_TRUNC, and without O_CREAT the
// file must already exist.
DWORD Disposition(int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return CREATE_NEW;
    if (flags & O_CREAT)
        return (flags & O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
    return (flags & O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING;
}
} // namespace

FileDescriptor::~FileDescriptor()
{
    Close();
}

// The source is left at -1, so its destructor closes nothing.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it then keeps.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor FileDescriptor::OpenNoFollow(const char* path, int flags)
{
    return OpenNoFollow(Wide(path).c_str(), flags);
}

FileDescriptor FileDescriptor::OpenNoFollow(const wchar_t* path, int flags)
{
    // ELOOP matches what a no-follow open reports on Linux for a link.
    if (IsLink(path)) {
        errno = ELOOP;
        return FileDescriptor();
    }
    // The runtime's own open denies deleting the name while the file is open; the Linux half's
    // callers remove a file they still hold (a split archive's joined first part).
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    const DWORD rights = access == O_RDWR ? GENERIC_READ | GENERIC_WRITE
                         : access == O_WRONLY ? GENERIC_WRITE
                                              : GENERIC_READ;
    const HANDLE handle = ::CreateFileW(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        Disposition(flags), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOfWindowsError(::GetLastError());
        return FileDescriptor();
    }
    // On failure the handle is still owned here and is closed, and the returned object holds the
    // negative descriptor, so it owns nothing.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags & (_O_APPEND | _O_RDONLY));
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return FileDescriptor(fd);
}

FileDescriptor FileDescriptor::CreateFresh(const char* path, mode_t mode)
{
    return CreateFresh(Wide(path).c_str(), mode);
}

FileDescriptor FileDescriptor::CreateFresh(const wchar_t* path, mode_t mode)
{
    // A read-only file (made from an entry without write bits) gives way too, as on Linux, where
    // only the folder's rights decide.
    if (::_wunlink(path) != 0 && errno == EACCES) {
        // Only a read-only file that is not a folder has the flag cleared and the unlink tried
        // once more; any other failure is left to the exclusive open below.
        const DWORD attributes = ::GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            ::SetFileAttributesW(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
            ::_wunlink(path);
    }
    // _O_EXCL makes the open fail if the name still exists after the unlink, and _O_NOINHERIT
    // keeps the descriptor out of child processes.
    return FileDescriptor(
        ::_wopen(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, Permissions(mode)));
}

int FileDescriptor::Close()
{
    const int fd = std::exchange(fd_, -1);
    // Returns 0 when nothing was open, so a second Close, such as the destructor's after an
    // explicit one, does nothing; otherwise it returns the error of _close.
    return fd >= 0 && ::_close(fd) != 0 ? errno : 0;
}

bool FileDescriptor::WriteAll(const char* data, size_t size) const
{
    // The runtime moves at most INT_MAX bytes per call.
    const size_t kMostPerCall = 1u << 30;
    while (size > 0) {
        // For example, 3 GiB goes out in at least three calls of at most 1 GiB each, and a short
        // write just advances the pointer and loops.
        const int written = ::_write(fd_, data, static_cast<unsigned>(size < kMostPerCall ? size : kMostPerCall));
        // A write of zero bytes would loop forever, so it is treated as a full disk.
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

ssize_t FileDescriptor::Read(char* buffer, size_t size) const
{
    const size_t kMostPerCall = 1u << 30;
    // Returns at most 1 GiB per call, 0 at end of file and -1 on error, so a caller that wants
    // more must loop.
    return ::_read(fd_, buffer, static_cast<unsigned>(size < kMostPerCall ? size : kMostPerCall));
}

bool FileDescriptor::Size(uint64_t* size) const
{
    const long long length = ::_filelengthi64(fd_);
    if (length < 0)
        return false;
    *size = static_cast<uint64_t>(length);
    return true;
}

bool FileDescriptor::Truncate(uint64_t size) const
{
    // _chsize_s returns its error instead of setting errno, so the error is copied there for
    // callers that read errno; growing the file fills the new part with zeros.
    const errno_t error = ::_chsize_s(fd_, static_cast<long long>(size));
    if (error != 0)
        errno = error;
    return error == 0;
}

bool FileDescriptor::Sync() const
{
    // This is the shared fdatasync, which flushes with FlushFileBuffers.
    return fdatasync(fd_) == 0;
}
