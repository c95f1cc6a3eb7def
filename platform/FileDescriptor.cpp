/*
 * Wraps one POSIX file descriptor whose ownership moves but is never copied. It retries system
 * calls that a signal interrupts and turns a write that stops short into an error. OpenNoFollow
 * and CreateFresh produce descriptors, and the other methods act on the one held. A descriptor of
 * -1 means nothing is held.
 */
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileDescriptor::~FileDescriptor()
{
    Close();
}

// The source is left holding -1, so its destructor closes nothing.
FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor FileDescriptor::OpenNoFollow(const char* path, int flags)
{
    return FileDescriptor(::open(path, flags | O_NOFOLLOW | O_CLOEXEC));
}

FileDescriptor FileDescriptor::CreateFresh(const char* path, mode_t mode)
{
    ::unlink(path);
    // The unlink result is ignored. If anything holds the name again by the time of the open,
    // O_EXCL makes the open fail rather than reuse it.
    return FileDescriptor(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

int FileDescriptor::Close()
{
    const int fd = std::exchange(fd_, -1);
    // fd_ is cleared first, so a second Close returns 0 and does nothing.
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

bool FileDescriptor::WriteAll(const char* data, size_t size) const
{
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would repeat forever, so it is reported as a full disk.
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
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool FileDescriptor::Size(uint64_t* size) const
{
    struct stat info;
    if (::fstat(fd_, &info) != 0)
        return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool FileDescriptor::Truncate(uint64_t size) const
{
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool FileDescriptor::Sync() const
{
    return ::fdatasync(fd_) == 0;
}
