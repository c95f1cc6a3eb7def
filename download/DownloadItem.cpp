/*
 * Carries one file's download state between the sizing step, the resume record and the part file
 * on disk. SetAnnouncedSize must run first: TakeRecord relies on its size, sizeKnown and
 * announcedSize to decide which recorded ranges to adopt and whether a size change forces a
 * restart. UpdateRecord then writes the flushed state back. The file operations each point the
 * PartFile at path, and most also at sha256, before delegating, so a changed path or digest takes
 * effect on the next call.
 */
#include "download/DownloadItem.h"

#include "Pindle/log/logger"
#include "download/CURLer.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

const wxUniChar kDelete(0x7F);

// Accepts only a non-empty run of ASCII digits; a sign, a space or a value above 2^64-1 fails
// instead of wrapping. The test keeps result*10+digit in range: "18446744073709551615" passes,
// while "18446744073709551616" fails at its last digit, since 1844674407370955161 exceeds
// (max-6)/10 = 1844674407370955160.
bool ParseByteCount(const wxString& text, uint64_t& value)
{
    if (text.empty())
        return false;
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    const unsigned kBase = 10;
    uint64_t result = 0;
    for (wxUniChar ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(ch.GetValue() - '0');
        if (result > (kMax - digit) / kBase)
            return false;
        result = result * kBase + digit;
    }
    value = result;
    return true;
}

} // namespace

DownloadItem::DownloadItem() = default;

DownloadItem::~DownloadItem()
{
    CURLer::CleanupTransfer(&transfer);
    Close();
}

void DownloadItem::SetAnnouncedSize(double announced, const wxString& configByteCount)
{
    // Above 2^53 a double no longer holds every byte count; such a length is not trusted.
    const double kLargestExact = 9007199254740992.0;
    sizeKnown = true;
    announcedSize = 0;
    // -1 for "no length", NaN and infinity all fall through. Example: announced -1 with
    // configuration "1048576" gives size 1048576, sizeKnown true and announcedSize 0, so
    // TakeRecord skips its size-change test. A configuration of "0" or text that does not parse
    // leaves size 0 and sizeKnown false.
    if (std::isfinite(announced) && announced >= 0 && announced <= kLargestExact) {
        size = static_cast<uint64_t>(announced);
        announcedSize = size;
        return;
    }
    uint64_t configured = 0;
    if (ParseByteCount(configByteCount, configured) && configured > 0) {
        size = configured;
        return;
    }
    size = 0;
    sizeKnown = false;
}

void DownloadItem::TakeRecord(const ResumeFile& file)
{
    part.SetPath(path);
    // Only ranges past the head and inside a file of known size, in order and apart, are trusted.
    part.Adopt(file.downloadedSize, sizeKnown ? file.segments : std::vector<PartFile::Range>(), size);
    validator = file.validator;
    // It goes back into a request header as it is: nothing from the record may end that line.
    for (wxUniChar ch : validator) {
        if (ch < ' ' || ch == kDelete) {
            validator.clear();
            break;
        }
    }
    restartReason.clear();
    // Records written before the announced size was kept hold it as the file size.
    const uint64_t recorded = file.announcedSize != 0 ? file.announcedSize : file.fileSize;
    // Only bytes already on disk with both sizes known can force a restart. Example: recorded 1000
    // and announced 1200 set restartReason, so BytesToFetch returns the whole 1200.
    if (file.downloadedSize > 0 && recorded != 0 && announcedSize != 0 && recorded != announcedSize)
        restartReason = wxString::Format("Size changed on http server from %llu to %llu",
                                         static_cast<unsigned long long>(recorded),
                                         static_cast<unsigned long long>(announcedSize));
}

void DownloadItem::TakeHead(uint64_t head)
{
    part.SetPath(path);
    part.Adopt(head, {}, head);
}

void DownloadItem::UpdateRecord(ResumeFile& file) const
{
    file.fileSize = size;
    file.downloadedSize = part.DurableHead();
    file.segments.clear();
    // While a restart is pending, no ranges are written and the record's announced size and
    // validator stay as they were.
    if (!restartReason.empty())
        return;
    file.segments = part.DurableSegments();
    file.announcedSize = announcedSize;
    file.validator = validator;
}

uint64_t DownloadItem::BytesToFetch() const
{
    if (!sizeKnown)
        return 0;
    if (!restartReason.empty())
        return size;
    const uint64_t have = Have();
    // With 1200 bytes held against a size of 1000, this returns 1000 instead of wrapping around.
    return have <= size ? size - have : size;
}

bool DownloadItem::Open()
{
    part.SetPath(path);
    part.ExpectDigest(sha256);
    return part.Open();
}

void DownloadItem::Close()
{
    part.Close();
}

bool DownloadItem::Restart()
{
    part.SetPath(path);
    part.ExpectDigest(sha256);
    return part.Restart();
}

bool DownloadItem::StartDigest(const std::function<bool()>& cancelled)
{
    part.SetPath(path);
    part.ExpectDigest(sha256);
    return part.StartDigest(cancelled);
}

bool DownloadItem::DigestMatches()
{
    part.ExpectDigest(sha256);
    return part.DigestMatches();
}
