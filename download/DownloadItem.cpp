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
    if (std::isfinite(announced) && announced >= 0 && announced <= kLargestExact) {
        size = static_cast<uint64_t>(announced);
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

uint64_t DownloadItem::BytesToFetch() const
{
    if (!sizeKnown)
        return 0;
    return done <= size ? size - done : size;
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
