/*
 * Implements minizip's 64-bit file callbacks over a raw descriptor with two read-ahead windows.
 * Open creates the object that minizip passes back as stream to every other callback, and Close
 * deletes it, which closes the descriptor. Seek and Tell only move or report position_; Read
 * copies from whichever window covers the position and, when none does, refills the least recently
 * used window with one pread there. Error reports whether any pread failed.
 */
#include "download/BufferedArchiveFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Eight of minizip's 16 KiB reads per refill; large enough to make system calls rare, small
// enough that a refill for a tiny entry costs little.
const size_t kWindowSize = 128 * 1024;
const long kSeekFailed = -1;

} // namespace

zlib_filefunc64_def BufferedArchiveFile::Functions()
{
    zlib_filefunc64_def functions;
    functions.zopen64_file = &BufferedArchiveFile::Open;
    functions.zread_file = &BufferedArchiveFile::Read;
    functions.zwrite_file = &BufferedArchiveFile::Write;
    functions.ztell64_file = &BufferedArchiveFile::Tell;
    functions.zseek64_file = &BufferedArchiveFile::Seek;
    functions.zclose_file = &BufferedArchiveFile::Close;
    functions.zerror_file = &BufferedArchiveFile::Error;
    // The callbacks ignore opaque; all state lives in the stream object.
    functions.opaque = nullptr;
    return functions;
}

BufferedArchiveFile::BufferedArchiveFile(int fd, uint64_t size) : fd_(fd), size_(size)
{
    // Both windows are allocated up front, 256 KiB per open archive, so refills never allocate.
    for (Window& window : windows_)
        window.data.resize(kWindowSize);
}

BufferedArchiveFile::~BufferedArchiveFile()
{
    ::close(fd_);
}

voidpf ZCALLBACK BufferedArchiveFile::Open(voidpf, const void* filename, int mode)
{
    // Only plain read mode is accepted; a write or create bit makes the open return null.
    if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ ||
        (mode & ZLIB_FILEFUNC_MODE_CREATE))
        return nullptr;
    // On POSIX systems path::value_type is char, so this is the narrow name given to unzOpen2_64.
    const int fd =
        ::open(static_cast<const std::filesystem::path::value_type*>(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // The size is taken once here; SEEK_END and the end check in ReadAtPosition both use it.
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new BufferedArchiveFile(fd, static_cast<uint64_t>(info.st_size));
}

uLong ZCALLBACK BufferedArchiveFile::Read(voidpf, voidpf stream, void* buffer, uLong size)
{
    return static_cast<BufferedArchiveFile*>(stream)->ReadAtPosition(static_cast<char*>(buffer), size);
}

uLong ZCALLBACK BufferedArchiveFile::Write(voidpf, voidpf, const void*, uLong)
{
    // Zero bytes written tells minizip every write fails.
    return 0;
}

ZPOS64_T ZCALLBACK BufferedArchiveFile::Tell(voidpf, voidpf stream)
{
    return static_cast<BufferedArchiveFile*>(stream)->position_;
}

// Seek never touches the descriptor and never fails for a known origin; a position past the end
// shows only at the next read, which then returns 0 bytes.
long ZCALLBACK BufferedArchiveFile::Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<BufferedArchiveFile*>(stream);
    // Offsets are unsigned; a step back arrives as its two's complement and wraps as intended.
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        file->position_ = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        file->position_ += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END:
        // With size_ 5000 and a step back of 22, the wrapped offset gives position 4978.
        file->position_ = file->size_ + offset;
        return 0;
    default:
        return kSeekFailed;
    }
}

int ZCALLBACK BufferedArchiveFile::Close(voidpf, voidpf stream)
{
    delete static_cast<BufferedArchiveFile*>(stream);
    return 0;
}

int ZCALLBACK BufferedArchiveFile::Error(voidpf, voidpf stream)
{
    return static_cast<BufferedArchiveFile*>(stream)->failed_ ? 1 : 0;
}

uLong BufferedArchiveFile::ReadAtPosition(char* out, uLong size)
{
    uLong total = 0;
    // One request may straddle a window's end: 16 KiB asked at 120 KiB into a window starting at 0
    // copies 8 KiB, refills at 128 KiB and copies the remaining 8 KiB.
    while (total < size) {
        const size_t copied = CopyFromWindow(out + total, size - total);
        if (copied > 0) {
            total += copied;
            continue;
        }
        // Stops short at the recorded end of file or on a failed or empty pread; minizip sees the
        // short count.
        if (position_ >= size_ || !Refill())
            break;
    }
    return total;
}

size_t BufferedArchiveFile::CopyFromWindow(char* out, size_t size)
{
    for (Window& window : windows_) {
        // Written as a difference so start plus length is never computed; a window of length 0
        // never matches.
        if (position_ < window.start || position_ - window.start >= window.length)
            continue;
        const size_t offset = static_cast<size_t>(position_ - window.start);
        const size_t count = std::min(size, window.length - offset);
        std::memcpy(out, window.data.data() + offset, count);
        position_ += count;
        // Stamped on every hit so the window serving current reads is not the one Refill replaces;
        // one counter orders both windows.
        window.lastUse = ++uses_;
        return count;
    }
    return 0;
}

bool BufferedArchiveFile::Refill()
{
    // The window with the older or equal stamp is replaced, the first on a tie.
    Window& window = windows_[0].lastUse <= windows_[1].lastUse ? windows_[0] : windows_[1];
    // Emptied before reading so that after a failed pread the window matches no position.
    window.length = 0;
    ssize_t got;
    do {
        // Retried only on EINTR; a short read is kept, and ReadAtPosition asks again from the new
        // position.
        got = ::pread(fd_, window.data.data(), window.data.size(), static_cast<off_t>(position_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        failed_ = true;
        return false;
    }
    window.start = position_;
    window.length = static_cast<size_t>(got);
    window.lastUse = ++uses_;
    // Zero bytes at end of file returns false, ending the caller's loop without marking an error.
    return got > 0;
}
