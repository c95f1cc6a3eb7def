#pragma once

#include <minizip/ioapi.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// minizip file functions for reading an archive through a read-ahead buffer. minizip seeks
// before every read of an entry's data and reads in 16 KiB steps; over stdio each of those
// seeks and most reads are system calls. Here a seek only moves a position and reads are served
// from memory, refilled with one pread. Two buffers, because extraction alternates between the
// central directory and the entries' data.
class BufferedArchiveFile
{
  public:
    // A table for unzOpen2_64, which takes the name as NativePath gives it; files are opened
    // read-only, a write mode fails to open.
    static zlib_filefunc64_def Functions();

    BufferedArchiveFile(const BufferedArchiveFile&) = delete;
    BufferedArchiveFile& operator=(const BufferedArchiveFile&) = delete;
    ~BufferedArchiveFile();

  private:
    struct Window
    {
        std::vector<char> data;
        uint64_t start = 0;
        size_t length = 0;
        uint64_t lastUse = 0;
    };

    BufferedArchiveFile(int fd, uint64_t size);

    static voidpf ZCALLBACK Open(voidpf opaque, const void* filename, int mode);
    static uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream);
    static long ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int ZCALLBACK Close(voidpf opaque, voidpf stream);
    static int ZCALLBACK Error(voidpf opaque, voidpf stream);

    uLong ReadAtPosition(char* out, uLong size);
    // Copies what a window holds at the position; 0 when none does.
    size_t CopyFromWindow(char* out, size_t size);
    bool Refill();

    int fd_;
    uint64_t size_;
    uint64_t position_ = 0;
    bool failed_ = false;
    uint64_t uses_ = 0;
    Window windows_[2];
};
