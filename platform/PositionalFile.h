#pragma once

#include "platform/FileIdentity.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// A file read and written at explicit offsets through one handle, never in append mode, so a
// write lands where its caller says whatever happened to the file before.
class PositionalFile
{
  public:
    enum class Error { kNone, kDiskFull, kOther };

    PositionalFile() = default;
    ~PositionalFile();
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;

    // Read and write, created with 0666 before the umask when missing, never cut.
    bool Open(const wxString& path);
    void Close();
    bool IsOpen() const { return handle_ >= 0; }
    // The file the handle refers to; nothing when none is open.
    std::optional<FileIdentity> Identity() const;

    // Both return the bytes moved; fewer than count only on failure (LastError says why) or, for
    // a read, at the end of the file.
    size_t WriteAt(uint64_t offset, const char* data, size_t count);
    size_t ReadAt(uint64_t offset, char* data, size_t count);
    // -1 when it cannot be told.
    int64_t Length() const;
    bool Truncate(uint64_t length);
    // Every byte written so far reaches the disk before this returns true.
    bool DataSync();

    Error LastError() const { return error_; }
    // The system's code of the last failure, for the log.
    int LastErrorCode() const { return errorCode_; }

    // How many leading bytes of the file at path are written data: a file written out of order
    // may have holes that read as zeros. The last block before the first hole is left out, as it
    // may be written only in part. -1 when the system cannot tell.
    static int64_t DataPrefix(const wxString& path);
    // Flushes every byte written to the file at path, through whatever handle, to the disk; false
    // when path no longer names the file written (removed, replaced), whose bytes this cannot reach.
    static bool SyncPath(const wxString& path, const FileIdentity& written);
    // Puts the file `from` in the place of `to` in one step: whoever opens `to`, or a restart after
    // a crash, finds the old file or the new one whole, never a mix. Both in one folder.
    static bool Replace(const wxString& from, const wxString& to);
    // Makes a rename or creation inside folder survive a power cut.
    static bool SyncFolder(const wxString& folder);

  private:
    void Fail(int code);

    int handle_ = -1;
    Error error_ = Error::kNone;
    int errorCode_ = 0;
};
