/*
 * Keeps the byte account of one game file. head_ is the contiguous written prefix, and segments_
 * holds sorted, disjoint, non-touching ranges past it that Mark merges on every write. When a
 * digest is expected, SHA-256 follows the head in file order. durableHead_ and durableSegments_
 * are what a record may claim. They change through Adopt, Reconcile, CutBack and Restart, or
 * through MarkFlushed with a claim of the current generation. Adopt and Restart raise generation_,
 * so claims taken earlier are ignored.
 */
#include "download/PartFile.h"

#include "Pindle/log/logger"

#include <algorithm>

namespace {

// Read size for bytes already on disk that the digest has not seen.
const size_t kDigestReadBlock = 1 << 20;
const unsigned kSha256HexLength = 64;

// Relies on sorted ranges: head 10, {(20,30),(40,50)}, length 45 gives {(20,30),(40,45)}; length
// 25 gives {(20,25)}.
void ClipRanges(uint64_t& head, std::vector<PartFile::Range>& segments, uint64_t length)
{
    head = std::min(head, length);
    while (!segments.empty() && segments.back().first >= length)
        segments.pop_back();
    if (!segments.empty())
        segments.back().second = std::min(segments.back().second, length);
}

} // namespace

PartFile::PartFile() = default;

PartFile::~PartFile() = default;

void PartFile::Adopt(uint64_t head, const std::vector<Range>& segments, uint64_t limit)
{
    head_ = head;
    segments_.clear();
    uint64_t from = head_;
    for (const Range& range : segments) {
        // A range must start strictly past the previous end: head 100,
        // {(50,80),(120,200),(150,300)}, limit 1000 keeps only (120,200).
        if (range.first <= from || range.second <= range.first || range.second > limit)
            continue;
        segments_.push_back(range);
        from = range.second;
    }
    // Nothing claims these bytes were flushed, but they came from a record or the file itself:
    // they are on disk as far as anyone can tell.
    durableHead_ = head_;
    durableSegments_ = segments_;
    // The head may be another now, so any digest in progress is dropped.
    digesting_ = false;
    digested_ = 0;
    ++generation_;
}

bool PartFile::Open()
{
    if (file_.Open(path_)) {
        // Kept so that a later flush by name can tell it reaches the file opened here.
        identity_ = file_.Identity();
        return true;
    }
    Logger::ErrorLog(wxString::Format("fail to open file : %s, error : %d, last error:%d", path_,
                                      static_cast<int>(file_.LastError()), file_.LastErrorCode()));
    return false;
}

void PartFile::Close()
{
    file_.Close();
}

size_t PartFile::WriteAt(uint64_t offset, const char* data, size_t count)
{
    const size_t written = file_.WriteAt(offset, data, count);
    // Only the bytes the file accepted are accounted; a short write leaves the rest unclaimed.
    Mark(offset, written);
    // A read-back failure turns the digest off, so DigestMatches fails until StartDigest runs
    // again.
    if (digesting_ && !CatchUpDigest(data, offset, written))
        digesting_ = false;
    return written;
}

void PartFile::Mark(uint64_t start, uint64_t count)
{
    if (count == 0)
        return;
    uint64_t first = start;
    uint64_t last = start + count;
    // A write starting at or before the head only extends it when it ends beyond.
    if (first <= head_) {
        head_ = std::max(head_, last);
    } else {
        auto it = segments_.begin();
        // A range ending exactly where the write starts is not skipped, so touching ranges merge.
        while (it != segments_.end() && it->second < first)
            ++it;
        // Head 10, {(20,30),(40,50)}, a write over 28..42: both ranges fold in, leaving one
        // (20,50).
        while (it != segments_.end() && it->first <= last) {
            first = std::min(first, it->first);
            last = std::max(last, it->second);
            it = segments_.erase(it);
        }
        segments_.insert(it, {first, last});
    }
    // The head swallows every range it now reaches.
    while (!segments_.empty() && segments_.front().first <= head_) {
        head_ = std::max(head_, segments_.front().second);
        segments_.erase(segments_.begin());
    }
}

uint64_t PartFile::Have() const
{
    uint64_t bytes = head_;
    for (const Range& range : segments_)
        bytes += range.second - range.first;
    return bytes;
}

uint64_t PartFile::Reach() const
{
    return segments_.empty() ? head_ : std::max(head_, segments_.back().second);
}

bool PartFile::Reconcile()
{
    const int64_t length = file_.Length();
    if (length < 0)
        return false;
    const auto onDisk = static_cast<uint64_t>(length);
    // File 120 long, head 100, {(110,150)}: the range is dropped and the head kept at 100.
    if (onDisk < Reach()) {
        // A range the file does not reach was never written, whatever a record says.
        while (!segments_.empty() && segments_.back().second > onDisk)
            segments_.pop_back();
        head_ = std::min(head_, onDisk);
    }
    // The durable head never passes the head; durable ranges become the reconciled ones.
    durableHead_ = std::min(durableHead_, head_);
    durableSegments_ = segments_;
    // Reach 100 and 150 bytes on disk: the file is cut to 100.
    if (onDisk > Reach() && !file_.Truncate(Reach()))
        return false;
    return true;
}

bool PartFile::Restart()
{
    // Raised first, so any claim taken before the file was emptied no longer applies.
    ++generation_;
    head_ = 0;
    segments_.clear();
    durableHead_ = 0;
    durableSegments_.clear();
    digesting_ = false;
    digested_ = 0;
    if (!file_.IsOpen() && !Open())
        return false;
    if (!file_.Truncate(0))
        return false;
    // An expected digest starts over, empty, at offset 0.
    return !ExpectsDigest() || ResetDigest();
}

bool PartFile::CutBack(uint64_t bytes)
{
    const uint64_t reach = Reach();
    // Cutting back more than the reach leaves length 0.
    const uint64_t length = reach > bytes ? reach - bytes : 0;
    // The worker closes a file as soon as its turn ends, a failed one included.
    const bool wasOpen = file_.IsOpen();
    // A temporary open by path: identity_ is not updated and no failure is logged.
    if (!wasOpen && !file_.Open(path_))
        return false;
    const bool cut = file_.Truncate(length);
    if (!wasOpen)
        file_.Close();
    if (!cut)
        return false;
    ClipRanges(head_, segments_, length);
    ClipRanges(durableHead_, durableSegments_, length);
    // A digest already past the new head cannot be undone, so it is abandoned.
    if (digested_ > head_)
        digesting_ = false;
    return true;
}

bool PartFile::ResetDigest()
{
    if (!digest_)
        digest_.reset(EVP_MD_CTX_new());
    // The context is made once and reused by every reset.
    digesting_ = digest_ && EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) == 1;
    digested_ = 0;
    return digesting_;
}

bool PartFile::CatchUpDigest(const char* data, uint64_t offset, size_t count)
{
    std::vector<char> block;
    while (digested_ < head_) {
        // digested_ lies inside this write, so the bytes come straight from data up to the head or
        // the write's end.
        if (digested_ >= offset && digested_ < offset + count) {
            const uint64_t end = std::min<uint64_t>(head_, offset + count);
            EVP_DigestUpdate(digest_.get(), data + (digested_ - offset), static_cast<size_t>(end - digested_));
            digested_ = end;
            continue;
        }
        // Bytes before this write or written earlier beyond the old head.
        uint64_t end = head_;
        // Segments (3,5) MiB and a write over 2..3 MiB make the head 5 MiB: the file gives 0..1
        // and 1..2, memory gives 2..3, the file gives 3..4 and 4..5.
        if (offset > digested_ && offset < end)
            end = offset;
        end = std::min<uint64_t>(end, digested_ + kDigestReadBlock);
        block.resize(static_cast<size_t>(end - digested_));
        // A short read ends catching up; the caller then stops digesting.
        if (file_.ReadAt(digested_, block.data(), block.size()) != block.size())
            return false;
        EVP_DigestUpdate(digest_.get(), block.data(), block.size());
        digested_ = end;
    }
    return true;
}

bool PartFile::StartDigest(const std::function<bool()>& cancelled)
{
    if (!ExpectsDigest())
        return true;
    if (!ResetDigest())
        return false;
    const bool wasOpen = file_.IsOpen();
    if (!wasOpen && !file_.Open(path_)) {
        digesting_ = false;
        return false;
    }
    std::vector<char> block(kDigestReadBlock);
    while (digested_ < head_) {
        // Checked between blocks; a cancel leaves digested_ short of the head.
        if (cancelled && cancelled())
            break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(head_ - digested_, block.size()));
        if (file_.ReadAt(digested_, block.data(), want) != want)
            break;
        EVP_DigestUpdate(digest_.get(), block.data(), want);
        digested_ += want;
    }
    if (!wasOpen)
        file_.Close();
    // Only a digest that reached the head counts as running.
    digesting_ = digested_ == head_;
    return digesting_;
}

bool PartFile::DigestMatches()
{
    if (!ExpectsDigest())
        return true;
    if (!digesting_ || digested_ != head_)
        return false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalizing consumes the context, so later writes stop feeding it until a new start.
    digesting_ = false;
    if (EVP_DigestFinal_ex(digest_.get(), value, &length) != 1)
        return false;
    wxString hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += wxString::Format("%02x", value[i]);
    // Needs 64 digits and compares ignoring case, so an upper-case expected value also matches.
    return hex.length() == kSha256HexLength && hex.IsSameAs(expected_, false);
}

void PartFile::MarkFlushed(const Claim& claim)
{
    // A claim taken before the last Adopt or Restart is ignored.
    if (claim.generation != generation_)
        return;
    durableHead_ = claim.head;
    durableSegments_ = claim.segments;
}
