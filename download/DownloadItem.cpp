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

// Read size for the bytes already on disk when a resumed file's digest is started.
const size_t kDigestReadBlock = 1 << 20;
const int kFileAccess = wxS_DEFAULT; // 0666 before the umask
const unsigned kSha256HexLength = 64;
const wxUniChar kDelete(0x7F);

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
    done = file.downloadedSize;
    // Only ranges past the head and inside a file of known size, in order and apart, are trusted.
    segments.clear();
    uint64_t from = done;
    for (const auto& range : sizeKnown ? file.segments : decltype(file.segments)()) {
        if (range.first <= from || range.second <= range.first || (sizeKnown && range.second > size))
            continue;
        segments.push_back(range);
        from = range.second;
    }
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
    if (done > 0 && recorded != 0 && announcedSize != 0 && recorded != announcedSize)
        restartReason = wxString::Format("Size changed on http server from %llu to %llu",
                                         static_cast<unsigned long long>(recorded),
                                         static_cast<unsigned long long>(announcedSize));
}

void DownloadItem::UpdateRecord(ResumeFile& file) const
{
    file.fileSize = size;
    file.downloadedSize = done;
    file.segments.clear();
    if (!restartReason.empty())
        return;
    file.segments = segments;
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
    return have <= size ? size - have : size;
}

uint64_t DownloadItem::SegmentBytes() const
{
    uint64_t bytes = 0;
    for (const auto& range : segments)
        bytes += range.second - range.first;
    return bytes;
}

size_t DownloadItem::WriteAt(uint64_t offset, const char* data, size_t count)
{
    wxLogNull quiet;
    if (!positioned_.IsOpened() && !positioned_.Open(path, wxFile::read_write))
        return 0;
    if (positioned_.Seek(static_cast<wxFileOffset>(offset)) != static_cast<wxFileOffset>(offset))
        return 0;
    const size_t written = positioned_.Write(data, count);
    MarkWritten(offset, written);
    return written;
}

void DownloadItem::MarkWritten(uint64_t start, uint64_t count)
{
    if (count == 0)
        return;
    uint64_t first = start;
    uint64_t last = start + count;
    if (first <= done) {
        done = std::max(done, last);
    } else {
        // Joins the ranges it touches.
        auto it = segments.begin();
        while (it != segments.end() && it->second < first)
            ++it;
        while (it != segments.end() && it->first <= last) {
            first = std::min(first, it->first);
            last = std::max(last, it->second);
            it = segments.erase(it);
        }
        segments.insert(it, {first, last});
    }
    // The head swallows every range it now reaches.
    while (!segments.empty() && segments.front().first <= done) {
        done = std::max(done, segments.front().second);
        segments.erase(segments.begin());
    }
}

bool DownloadItem::Open()
{
    Close();
    return OpenAs(wxFile::write_append);
}

size_t DownloadItem::Write(const char* data, size_t count)
{
    if (!file.IsOpened())
        return 0;
    size_t written = 0;
    {
        wxLogNull quiet;
        written = file.Write(data, count);
    }
    done += written;
    if (digesting_ && written > 0)
        EVP_DigestUpdate(digest_.get(), data, written);
    return written;
}

void DownloadItem::Close()
{
    if (file.IsOpened())
        file.Close();
    if (positioned_.IsOpened())
        positioned_.Close();
}

bool DownloadItem::TruncateToDone()
{
    if (!file.IsOpened())
        return false;
    std::error_code error;
    std::filesystem::resize_file(std::filesystem::path(path.fn_str().data()), done, error);
    return !error && file.SeekEnd() == static_cast<wxFileOffset>(done);
}

bool DownloadItem::Restart()
{
    Close();
    done = 0;
    segments.clear();
    digesting_ = false;
    if (!OpenAs(wxFile::write))
        return false;
    return !ExpectsDigest() || ResetDigest();
}

bool DownloadItem::ResetDigest()
{
    if (!digest_)
        digest_.reset(EVP_MD_CTX_new());
    digesting_ = digest_ && EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) == 1;
    return digesting_;
}

bool DownloadItem::StartDigest(const std::function<bool()>& cancelled)
{
    if (!ExpectsDigest())
        return true;
    if (!ResetDigest())
        return false;
    if (done == 0)
        return true;
    wxLogNull quiet;
    wxFile existing;
    if (!existing.Open(path, wxFile::read)) {
        digesting_ = false;
        return false;
    }
    std::vector<char> block(kDigestReadBlock);
    uint64_t left = done;
    while (left > 0) {
        if (cancelled && cancelled()) {
            digesting_ = false;
            return false;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        const ssize_t got = existing.Read(block.data(), want);
        if (got <= 0) {
            digesting_ = false;
            return false;
        }
        EVP_DigestUpdate(digest_.get(), block.data(), static_cast<size_t>(got));
        left -= static_cast<uint64_t>(got);
    }
    return true;
}

bool DownloadItem::DigestMatches()
{
    if (!ExpectsDigest())
        return true;
    if (!digesting_)
        return false;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    digesting_ = false;
    if (EVP_DigestFinal_ex(digest_.get(), value, &length) != 1)
        return false;
    wxString hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += wxString::Format("%02x", value[i]);
    return hex.length() == kSha256HexLength && hex.IsSameAs(sha256, false);
}

bool DownloadItem::OpenAs(wxFile::OpenMode mode)
{
    bool opened = false;
    unsigned long systemError = 0;
    {
        // The toolkit's own record would break the log's line format.
        wxLogNull quiet;
        opened = file.Open(path, mode, kFileAccess);
        if (!opened)
            systemError = wxSysErrorCode();
    }
    if (!opened)
        Logger::ErrorLog(wxString::Format("fail to open file : %s, error : %d, last error:%lu", path,
                                          file.GetLastError(), systemError));
    return opened;
}
