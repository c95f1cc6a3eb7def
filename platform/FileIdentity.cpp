/*
 * Gets a device and inode pair either by lstat on a name or by fstat on a descriptor, with nothing
 * when that call fails. RemoveIfSame reads the name again and unlinks it only while that pair
 * still matches this one.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

std::optional<FileIdentity> FileIdentity::Of(const char* path)
{
    struct stat info;
    if (::lstat(path, &info) != 0)
        return std::nullopt;
    return FileIdentity(info.st_dev, info.st_ino);
}

std::optional<FileIdentity> FileIdentity::OfOpen(int descriptor)
{
    struct stat info;
    if (::fstat(descriptor, &info) != 0)
        return std::nullopt;
    return FileIdentity(info.st_dev, info.st_ino);
}

bool FileIdentity::RemoveIfSame(const char* path) const
{
    const std::optional<FileIdentity> now = Of(path);
    return now && *now == *this && ::unlink(path) == 0;
}
