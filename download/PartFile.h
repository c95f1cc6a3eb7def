#pragma once

#include "platform/PositionalFile.h"

#include <openssl/evp.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The one account of which bytes of a game file are on disk: its contiguous head and the ranges
// written beyond it by a file fetched over several connections. Every write goes through here at
// an explicit offset; progress, the next range to ask for and the resume record all read it.
// What a record may claim is kept apart: only ranges that were flushed to the disk.
class PartFile
{
  public:
    using Range = std::pair<uint64_t, uint64_t>;

    PartFile();
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void SetPath(const wxString& path) { path_ = path; }
    const wxString& Path() const { return path_; }

    // Takes what a record or the file itself says is on disk. Segments that are not past the
    // head, empty, out of order or beyond limit are left out.
    void Adopt(uint64_t head, const std::vector<Range>& segments, uint64_t limit);

    // Opens the file for reading and writing, creating it, never cutting it; logs a failure.
    bool Open();
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }
    // The file the last Open reached: a flush by name must reach that one.
    const std::optional<FileIdentity>& Identity() const { return identity_; }
    // Bytes on disk, -1 when unknown.
    int64_t Length() const { return file_.Length(); }

    // Writes at offset and accounts for the bytes that reached the file; the digest follows the
    // head, from memory or by reading back bytes written earlier beyond it.
    size_t WriteAt(uint64_t offset, const char* data, size_t count);
    PositionalFile::Error LastError() const { return file_.LastError(); }
    int LastErrorCode() const { return file_.LastErrorCode(); }

    uint64_t Head() const { return head_; }
    const std::vector<Range>& Segments() const { return segments_; }
    uint64_t Have() const;
    // End of the furthest range: the length the file needs.
    uint64_t Reach() const;

    // Makes the accounts and the open file agree: ranges the file does not hold are dropped, and
    // whatever lies past the last range is cut. False when the file cannot be cut.
    bool Reconcile();
    // Empties the file: nothing is on disk any more.
    bool Restart();
    // Gives the last `bytes` the accounts reach back to the disk: the file is cut there and
    // nothing claims those bytes any more. False when the file cannot be cut.
    bool CutBack(uint64_t bytes);

    void ExpectDigest(const wxString& sha256Hex) { expected_ = sha256Hex; }
    bool ExpectsDigest() const { return !expected_.empty(); }
    // Starts the digest over the head already on disk; false when it cannot be read or cancelled
    // says true between two blocks.
    bool StartDigest(const std::function<bool()>& cancelled = {});
    // Completes the digest of the head and compares it with the expected one.
    bool DigestMatches();

    // What is written now, to be claimed once a flush has reached it.
    struct Claim
    {
        uint64_t head = 0;
        std::vector<Range> segments;
        // A claim taken before the file was emptied or taken over speaks of other bytes.
        uint64_t generation = 0;
    };
    Claim Current() const { return {head_, segments_, generation_}; }
    // After a flush that came after every write of the claim: those ranges become what a record
    // may claim.
    void MarkFlushed(const Claim& claim);
    uint64_t DurableHead() const { return durableHead_; }
    const std::vector<Range>& DurableSegments() const { return durableSegments_; }

  private:
    struct DigestFree
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    void Mark(uint64_t start, uint64_t count);
    bool ResetDigest();
    // Feeds the digest up to the head; data holds the bytes [offset, offset + count).
    bool CatchUpDigest(const char* data, uint64_t offset, size_t count);

    wxString path_;
    PositionalFile file_;
    std::optional<FileIdentity> identity_;
    uint64_t head_ = 0;
    std::vector<Range> segments_;
    uint64_t durableHead_ = 0;
    std::vector<Range> durableSegments_;
    uint64_t generation_ = 0;

    wxString expected_;
    std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
    bool digesting_ = false;
    uint64_t digested_ = 0;
};
