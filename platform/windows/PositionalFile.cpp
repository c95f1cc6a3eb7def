#include "platform/PositionalFile.h"

#include <windows.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {
bool IsDiskFull(int code)
{
    return code == ENOSPC || code == EFBIG;
}

struct HandleCloser
{
    void operator()(HANDLE handle) const
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A flush of what path names now; written, when given, is the file it must be.
bool Flush(const wxString& path, DWORD extraFlags, const FileIdentity* written = nullptr)
{
    Handle file(::CreateFileW(path.wc_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, extraFlags, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE)
        return false;
    if (written) {
        const std::optional<FileIdentity> named = FileIdentity::OfHandle(file.get());
        if (!named || *named != *written)
            return false;
    }
    return ::FlushFileBuffers(file.get()) != 0;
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
    // The runtime's own open denies deleting the name while the file is open; on Linux a part
    // file's name can go while a worker still writes to it.
    const HANDLE file = ::CreateFileW(path.wc_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(ErrnoOfWindowsError(::GetLastError()));
        return false;
    }
    handle_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (handle_ < 0) {
        ::CloseHandle(file);
        Fail(EMFILE);
        return false;
    }
    return true;
}

void PositionalFile::Close()
{
    if (handle_ >= 0)
        ::_close(handle_);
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
        const ssize_t result =
            pwrite(handle_, data + written, count - written, static_cast<long long>(offset + written));
        if (result <= 0) {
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
        const ssize_t result = pread(handle_, data + got, count - got, static_cast<long long>(offset + got));
        if (result < 0)
            Fail(errno);
        if (result <= 0)
            break;
        got += static_cast<size_t>(result);
    }
    return got;
}

int64_t PositionalFile::Length() const
{
    return handle_ < 0 ? -1 : static_cast<int64_t>(::_filelengthi64(handle_));
}

bool PositionalFile::Truncate(uint64_t length)
{
    const errno_t error = handle_ < 0 ? EBADF : ::_chsize_s(handle_, static_cast<long long>(length));
    if (error == 0)
        return true;
    Fail(error);
    return false;
}

bool PositionalFile::DataSync()
{
    if (handle_ >= 0 && fdatasync(handle_) == 0)
        return true;
    Fail(handle_ < 0 ? EBADF : errno);
    return false;
}

// A file that is not sparse has no holes to find: the bytes a write skips over are filled with
// zeros, so the written part cannot be told from the file.
int64_t PositionalFile::DataPrefix(const wxString&)
{
    return -1;
}

std::optional<FileIdentity> PositionalFile::Identity() const
{
    if (handle_ < 0)
        return std::nullopt;
    return FileIdentity::OfOpen(handle_);
}

bool PositionalFile::SyncPath(const wxString& path, const FileIdentity& written)
{
    return Flush(path, FILE_FLAG_OPEN_REPARSE_POINT, &written);
}

// The runtime's rename refuses an existing target, and the toolkit then copies over it in place.
bool PositionalFile::Replace(const wxString& from, const wxString& to)
{
    return ::MoveFileExW(from.wc_str(), to.wc_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A folder handle opened for writing flushes the folder's entries.
bool PositionalFile::SyncFolder(const wxString& folder)
{
    return Flush(folder, FILE_FLAG_BACKUP_SEMANTICS);
}
