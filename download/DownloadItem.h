#pragma once

#include <curl/curl.h>
#include <openssl/evp.h>
#include <wx/file.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>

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
    uint64_t done = 0;        // bytes of the file on disk
    CURL* transfer = nullptr; // the latest range transfer; owned by the item
    wxFile file;
    // Expected lower-case hex SHA-256 of the whole file; empty when the configuration gives none.
    wxString sha256;
    // False when neither the server nor the configuration told the size: the file is then
    // fetched whole and size is set once it is complete.
    bool sizeKnown = true;

    // Sets size from a length query (-1 when the server announced none), falling back to the
    // configuration's byte count. A failed query (0) keeps size 0, so the file is not fetched.
    void SetAnnouncedSize(double announced, const wxString& configByteCount);
    // Bytes still to come, never wrapping when more than size is on disk.
    uint64_t BytesToFetch() const;

    // Opens path for appending, creating it; logs and returns false on failure.
    bool Open();
    // Appends, counts the bytes actually written into done and the digest.
    size_t Write(const char* data, size_t count);
    void Close();

    // Cuts the open file to done bytes; false when it cannot.
    bool TruncateToDone();
    // Empties the file on disk, done becomes 0 and the digest starts over.
    bool Restart();
    bool ExpectsDigest() const { return !sha256.empty(); }
    // Starts the digest over the done bytes already on disk; false when they cannot be read.
    // cancelled is asked between two blocks; when it says true the read ends early (false).
    bool StartDigest(const std::function<bool()>& cancelled = {});
    // Completes the digest of everything written and compares it with sha256.
    bool DigestMatches();

  private:
    struct DigestFree
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    bool ResetDigest();
    bool OpenAs(wxFile::OpenMode mode);

    std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
    bool digesting_ = false;
};
