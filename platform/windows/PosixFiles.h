#pragma once
// The C runtime of Windows has file descriptors but not every POSIX call and flag that the
// download worker uses on them. Included ahead of every source of the Windows build.
#ifdef __cplusplus

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/types.h>

#include <cstddef>

// Every descriptor the program opens asks for close-on-exec or no-follow; both also ask for
// binary mode here, or the runtime would translate line ends in the downloaded files.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW _O_BINARY
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY _O_BINARY
#endif

// Windows has no symbolic links in its C runtime's modes: an archive entry that is one is told
// by its Unix mode alone.
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & 0170000) == S_IFLNK)
#endif

// The C runtime has no error number for an exceeded disk quota; a full disk is the nearest.
#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif

// The error number of a Win32 error (GetLastError) that the file code's callers tell apart; the
// rest is an input or output error.
int ErrnoOfWindowsError(unsigned long error);

// At an offset, as POSIX has them; -1 with errno set on failure.
ssize_t pread(int fd, void* buffer, size_t count, long long offset);
ssize_t pwrite(int fd, const void* buffer, size_t count, long long offset);
int fdatasync(int fd);
int fsync(int fd);
// File names as the toolkit hands them over on Windows.
int open(const wchar_t* path, int flags, int mode = 0);

#endif
