#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// An open file descriptor, closed on every way out.
class FileDescriptor
{
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    // Opens a file whose last component must not be a symbolic link.
    static FileDescriptor OpenNoFollow(const char* path, int flags);
    // A new file for writing in place of whatever has the name: an old file would keep its old
    // mode through a truncation, and a symbolic link would lead the write elsewhere.
    static FileDescriptor CreateFresh(const char* path, mode_t mode);
#ifdef _WIN32
    // The toolkit's file names on Windows; the narrow ones above are UTF-8 there.
    static FileDescriptor OpenNoFollow(const wchar_t* path, int flags);
    static FileDescriptor CreateFresh(const wchar_t* path, mode_t mode);
#endif

    bool IsOpen() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    // 0, or the error number of a failed close (some file systems report a full disk only there).
    int Close();

    // False with errno set when the bytes could not all be written.
    bool WriteAll(const char* data, size_t size) const;
    // As read(2), retried when a signal interrupts it.
    ssize_t Read(char* buffer, size_t size) const;
    // False with errno set.
    bool Size(uint64_t* size) const;
    bool Truncate(uint64_t size) const;
    // Waits until the data is on the disk.
    bool Sync() const;

  private:
    int fd_;
};
