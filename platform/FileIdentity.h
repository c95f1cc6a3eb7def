#pragma once

#include <cstdint>
#include <optional>

// What a name stands for on disk (device and inode), so that a file can be recognised under a
// name that may have been replaced since.
class FileIdentity
{
  public:
    // The name itself, a symbolic link not followed; nothing when it does not exist.
    static std::optional<FileIdentity> Of(const char* path);
    // The file an open descriptor refers to, whatever name it has now.
    static std::optional<FileIdentity> OfOpen(int descriptor);
#ifdef _WIN32
    static std::optional<FileIdentity> OfHandle(void* handle);
    // The toolkit's file names on Windows; the narrow ones are UTF-8 there.
    static std::optional<FileIdentity> Of(const wchar_t* path);
    bool RemoveIfSame(const wchar_t* path) const;
#endif

    // Removes the name only while it still stands for this file.
    bool RemoveIfSame(const char* path) const;

    bool operator==(const FileIdentity& other) const
    {
        return device_ == other.device_ && inode_ == other.inode_;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }

  private:
    FileIdentity(uint64_t device, uint64_t inode) : device_(device), inode_(inode) {}

    // Device and inode on Linux; volume serial number and file index on Windows.
    uint64_t device_;
    uint64_t inode_;
};
