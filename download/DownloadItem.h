#pragma once

#include "download/PartFile.h"
#include "download/ResumeFile.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// One file of a running download. The controller owns the items; the download worker reads
// and updates them while it runs.
class DownloadItem
{
  public:
    DownloadItem();
    ~DownloadItem();
    DownloadItem(const DownloadItem&) = delete;
    DownloadItem& operator=(const DownloadItem&) = delete;

    wxString group;
    wxString id;
    wxString path;
    wxString url;
    wxString useTimestamp;    // "true" asks for a cache-busting time stamp
    uint64_t size = 0;        // full size of the file
    CURL* transfer = nullptr; // the latest range transfer; owned by the item
    // Which bytes are on disk; the file is open only while the worker is at this item.
    PartFile part;
    // Expected lower-case hex SHA-256 of the whole file; empty when the configuration gives none.
    wxString sha256;
    // False when neither the server nor the configuration told the size: the file is then
    // fetched whole and size is set once it is complete.
    bool sizeKnown = true;
    // The size the server announced for the file; 0 when it told none.
    uint64_t announcedSize = 0;
    // The server's validator of the bytes on disk (ETag, else Last-Modified), sent as If-Range.
    wxString validator;
    // Why the bytes on disk belong to another version of the file; the worker then starts over.
    wxString restartReason;
    // Extra request headers of transfer; kept as long as the handle that points at them.
    struct HeaderListFree
    {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, HeaderListFree> requestHeaders;

    // Sets size from sizing (CURLer::GetAnnouncedLength, -1 when the server told no length),
    // falling back to the configuration's byte count, else to fetching the file whole.
    void SetAnnouncedSize(double announced, const wxString& configByteCount);
    // Continues from the resume record after SetAnnouncedSize: bytes on disk and validator.
    // A size the record keeps that differs from the announced one sets restartReason.
    void TakeRecord(const ResumeFile& file);
    // Takes bytes on disk that no record describes: a head only, its ranges none.
    void TakeHead(uint64_t head);
    // Writes back what a later run needs to continue: only bytes flushed to disk. A file still
    // waiting for its restart keeps the record's size and validator, which describe the bytes on
    // disk.
    void UpdateRecord(ResumeFile& file) const;
    // Bytes still to come, never wrapping when more than size is on disk.
    uint64_t BytesToFetch() const;
    // The contiguous head on disk, and the ranges written beyond it.
    uint64_t Done() const { return part.Head(); }
    const std::vector<PartFile::Range>& Segments() const { return part.Segments(); }
    // Bytes on disk that count: the head and the segments.
    uint64_t Have() const { return part.Have(); }

    // Opens path for writing at offsets, creating it; logs and returns false on failure.
    bool Open();
    void Close();
    size_t WriteAt(uint64_t offset, const char* data, size_t count) { return part.WriteAt(offset, data, count); }

    // Empties the file on disk, nothing is on disk and the digest starts over.
    bool Restart();
    bool ExpectsDigest() const { return !sha256.empty(); }
    // Starts the digest over the head already on disk; false when it cannot be read.
    // cancelled is asked between two blocks; when it says true the read ends early (false).
    bool StartDigest(const std::function<bool()>& cancelled = {});
    // Completes the digest of the head and compares it with sha256.
    bool DigestMatches();
};
