#pragma once

#include <sys/types.h>

#include <optional>

// What a name stands for on disk (device and inode), so that a file can be recognised under a
// name that may have been replaced since.
class FileIdentity
{
  public:
    // The name itself, a symbolic link not followed; nothing when it does not exist.
    static std::optional<FileIdentity> Of(const char* path);

    // Removes the name only while it still stands for this file.
    bool RemoveIfSame(const char* path) const;

    bool operator==(const FileIdentity& other) const
    {
        return device_ == other.device_ && inode_ == other.inode_;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }

  private:
    FileIdentity(dev_t device, ino_t inode) : device_(device), inode_(inode) {}

    dev_t device_;
    ino_t inode_;
};
