/*
 * Wraps one POSIX descriptor opened read-write and does every transfer with pread and pwrite at
 * the caller's offset. Fail records the errno of each failure and its class. Open resets that
 * record, so LastError describes the latest failure since the latest Open. The static helpers work
 * on paths instead. DataPrefix measures the written data before the first hole, SyncPath flushes a
 * file only while the path still names it, and Replace and SyncFolder make a rename atomic and
 * lasting.
 */
#include "platform/PositionalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

const mode_t kFileAccess = 0666;

bool IsDiskFull(int code)
{
    // A full disk, an exceeded quota or a file-size limit count as kDiskFull; every other code is
    // kOther.
    return code == ENOSPC || code == EDQUOT || code == EFBIG;
}

} // namespace

PositionalFile::~PositionalFile()
{
    Close();
}

bool PositionalFile::Open(const wxString& path)
{
    Close();
    error_ = Error::kNone;
    errorCode_ = 0;
    handle_ = ::open(path.fn_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileAccess);
    if (handle_ < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

void PositionalFile::Close()
{
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
}

void PositionalFile::Fail(int code)
{
    errorCode_ = code;
    error_ = IsDiskFull(code) ? Error::kDiskFull : Error::kOther;
}

size_t PositionalFile::WriteAt(uint64_t offset, const char* data, size_t count)
{
    if (handle_ < 0) {
        Fail(EBADF);
        return 0;
    }
    size_t written = 0;
    while (written < count) {
        const ssize_t result = ::pwrite(handle_, data + written, count - written, static_cast<off_t>(offset + written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            // A write that moves no bytes is reported as ENOSPC, so the loop cannot spin and the
            // caller sees a disk-full error.
            Fail(result < 0 ? errno : ENOSPC);
            break;
        }
        written += static_cast<size_t>(result);
    }
    return written;
}

size_t PositionalFile::ReadAt(uint64_t offset, char* data, size_t count)
{
    if (handle_ < 0) {
        Fail(EBADF);
        return 0;
    }
    size_t got = 0;
    while (got < count) {
        const ssize_t result = ::pread(handle_, data + got, count - got, static_cast<off_t>(offset + got));
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            Fail(errno);
        // Zero means end of file. The loop stops without recording a failure, and the short count
        // tells the caller.
        if (result <= 0)
            break;
        got += static_cast<size_t>(result);
    }
    return got;
}

int64_t PositionalFile::Length() const
{
    struct stat info {};
    if (handle_ < 0 || ::fstat(handle_, &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

bool PositionalFile::Truncate(uint64_t length)
{
    if (handle_ >= 0 && ::ftruncate(handle_, static_cast<off_t>(length)) == 0)
        return true;
    Fail(handle_ < 0 ? EBADF : errno);
    return false;
}

bool PositionalFile::DataSync()
{
    if (handle_ >= 0 && ::fdatasync(handle_) == 0)
        return true;
    Fail(handle_ < 0 ? EBADF : errno);
    return false;
}

int64_t PositionalFile::DataPrefix(const wxString& path)
{
    const int handle = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return -1;
    struct stat info {};
    int64_t prefix = -1;
    if (::fstat(handle, &info) == 0) {
        const off_t hole = ::lseek(handle, 0, SEEK_HOLE);
        // A file without holes reports its first hole at st_size, so all of it counts as data. A
        // failing lseek gives -1 and leaves prefix at -1.
        if (hole >= info.st_size) {
            prefix = info.st_size;
        } else if (hole >= 0) {
            const off_t block = info.st_blksize > 0 ? info.st_blksize : 1;
            // Rounds the hole down to a block boundary and then drops one more block. With
            // 4096-byte blocks and a hole at 10000, whole is 8192 and prefix is 4096; a hole at
            // 3000 gives whole 0 and prefix 0.
            const off_t whole = hole / block * block;
            prefix = whole >= block ? whole - block : 0;
        }
    }
    ::close(handle);
    return prefix;
}

std::optional<FileIdentity> PositionalFile::Identity() const
{
    if (handle_ < 0)
        return std::nullopt;
    return FileIdentity::OfOpen(handle_);
}

bool PositionalFile::SyncPath(const wxString& path, const FileIdentity& written)
{
    const int handle = ::open(path.fn_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (handle < 0)
        return false;
    const std::optional<FileIdentity> named = FileIdentity::OfOpen(handle);
    // Opening without following links and then comparing device and inode keeps the flush away
    // from any other file that now has that name.
    const bool synced = named && *named == written && ::fdatasync(handle) == 0;
    ::close(handle);
    return synced;
}

bool PositionalFile::Replace(const wxString& from, const wxString& to)
{
    return ::rename(from.fn_str(), to.fn_str()) == 0;
}

bool PositionalFile::SyncFolder(const wxString& folder)
{
    const int handle = ::open(folder.fn_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0)
        return false;
    const bool synced = ::fsync(handle) == 0;
    ::close(handle);
    return synced;
}
