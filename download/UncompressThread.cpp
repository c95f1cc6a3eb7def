#include "download/UncompressThread.h"

#include "Pindle/log/logger"
#include "download/BufferedArchiveFile.h"
#include "download/Errors.h"
#include "download/ThreadEvents.h"
#include "download/Zip64EntryReader.h"

#include <minizip/unzip.h>
#include <wx/filename.h>
#include <wx/strconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uLong kNameBufferSize = 65536;  // a name field holds at most 65535 bytes
const uLong kExtraBufferSize = 65535; // the largest extra field a record can have
const int32_t kProgressIntervalMs = 200;
const uLong kUnixCreator = 3;
const unsigned kCreatorShift = 8;
const unsigned kUnixModeShift = 16;
const uLong kDosDirectoryAttribute = 0x10;
const uLong kEncryptedFlag = 1;
const uLong kStoredMethod = 0;
const uint16_t kUnicodePathId = 0x7075;
const unsigned char kUnicodePathVersion = 1;
const size_t kUnicodePathHeader = 5; // version, then the CRC of the legacy name
const size_t kExtraHeaderSize = 4;
const size_t kMaxLinkTarget = 4095;
const mode_t kPermissionBits = 0777;
const mode_t kDefaultFileMode = 0666;
const mode_t kFolderMode = 0777;
const char* const kFirstPartExtension = "001";
const char* const kPartNumberFormat = "%03d";
const int kFirstFurtherPart = 2;
const char* const kDiskFullKey = "E_DISKFULL";
const char* const kUnexpectedKey = "E_UNEXPECTED";

// A failure that ends the job: logged, reported, and the archives kept. With an error number the
// text gains the system's reason, and a full disk can be told apart.
[[noreturn]] void Fail(const wxString& text, int error = 0)
{
    const std::string utf8 = text.utf8_string();
    if (error != 0)
        throw std::system_error(error, std::generic_category(), utf8);
    throw std::runtime_error(utf8);
}

bool IsDiskFull(int error)
{
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Closes the archive on every way out of a function.
struct UnzCloser
{
    void operator()(void* handle) const { unzClose(static_cast<unzFile>(handle)); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

UnzHandle OpenArchive(const wxString& path)
{
    zlib_filefunc64_def functions = BufferedArchiveFile::Functions();
    return UnzHandle(unzOpen2_64(static_cast<const char*>(path.fn_str()), &functions));
}

// The entry's data, read through minizip or, for zip64 records minizip leaves unresolved, from
// the archive file directly. Stays open until Close() or the end of the scope.
class EntryData
{
  public:
    EntryData(unzFile zip, const wxString& archive, const unz_file_info64& info,
              const std::optional<Zip64EntryReader::Fields>& zip64)
        : zip_(zip)
    {
        if (zip64) {
            zip64_ = std::make_unique<Zip64EntryReader>(archive, zip, info, *zip64);
            open_ = zip64_->IsOpen();
        } else {
            open_ = unzOpenCurrentFile(zip) == UNZ_OK;
        }
    }
    ~EntryData() { Close(); }
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    bool IsOpen() const { return open_; }
    int Read(char* buffer, unsigned size)
    {
        return zip64_ ? zip64_->Read(buffer, size) : unzReadCurrentFile(zip_, buffer, size);
    }
    // False when the whole data was read and its CRC (or size) is wrong.
    bool Close()
    {
        if (!open_)
            return true;
        open_ = false;
        if (zip64_)
            return zip64_->Verified();
        return unzCloseCurrentFile(zip_) != UNZ_CRCERROR;
    }

  private:
    unzFile zip_;
    std::unique_ptr<Zip64EntryReader> zip64_;
    bool open_ = false;
};

class FileDescriptor
{
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    // 0, or the error number of a failed close (some file systems report a full disk only there).
    int Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

// A file being extracted: removed again unless it was written whole.
class PartialFile
{
  public:
    PartialFile(const wxString& path, int fd) : path_(path), fd_(fd) {}
    ~PartialFile()
    {
        if (discard_) {
            fd_.Close();
            ::unlink(path_.fn_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool IsOpen() const { return fd_.IsOpen(); }
    int Get() const { return fd_.Get(); }
    // The file stays as it is (complete, or abandoned by a stop request).
    void Keep() { discard_ = false; }
    int Commit()
    {
        discard_ = false;
        const int error = fd_.Close();
        discard_ = error != 0;
        return error;
    }

  private:
    wxString path_;
    FileDescriptor fd_;
    bool discard_ = true;
};

// False with errno set when the bytes could not all be written.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

ssize_t ReadBlock(int fd, char* buffer, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

uint64_t Little(const unsigned char* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = count; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

// The Info-ZIP Unicode path field that 7-Zip, WinZip and others write beside a legacy name. It
// counts only while its CRC matches the legacy name: a tool that renamed the entry without
// knowing the field left a stale one.
std::optional<wxString> UnicodePath(const char* extra, size_t extraSize, const char* name, size_t nameLength)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(extra);
    for (size_t at = 0; at + kExtraHeaderSize <= extraSize;) {
        const uint64_t id = Little(bytes + at, 2);
        const size_t length = static_cast<size_t>(Little(bytes + at + 2, 2));
        const size_t data = at + kExtraHeaderSize;
        if (data + length > extraSize)
            return std::nullopt;
        if (id == kUnicodePathId && length > kUnicodePathHeader && bytes[data] == kUnicodePathVersion) {
            const uLong nameCrc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(name),
                                        static_cast<uInt>(nameLength));
            if (Little(bytes + data + 1, 4) != nameCrc)
                return std::nullopt;
            const wxString path =
                wxString::FromUTF8(extra + data + kUnicodePathHeader, length - kUnicodePathHeader);
            if (path.empty())
                return std::nullopt;
            return path;
        }
        at = data + length;
    }
    return std::nullopt;
}

// Archives made on Windows often carry names in the OEM code page without the UTF-8 flag, while
// Unix tools write UTF-8 without it; valid UTF-8 is taken as such, anything else as CP437.
wxString DecodeEntryName(const char* bytes, size_t length, const wxMBConv& legacy)
{
    if (length == 0)
        return wxString();
    wxString name = wxString::FromUTF8(bytes, length);
    if (!name.empty())
        return name;
    name = wxString(bytes, legacy, length);
    if (!name.empty())
        return name;
    return wxString(bytes, wxConvISO8859_1, length);
}

bool IsDriveLetter(const wxString& component)
{
    return component.length() >= 2 && component[1] == ':' && wxIsalpha(component[0]);
}

// Splits an entry name into the components below the archive's folder; false when the name
// could reach outside it (absolute, drive letter, "..", embedded NUL). "\" counts as a separator.
bool SplitEntryName(wxString name, std::vector<wxString>* components, bool* isFolder)
{
    if (name.empty() || name.find(wxUniChar(0)) != wxString::npos)
        return false;
    name.Replace("\\", "/");
    if (name[0] == '/')
        return false;
    *isFolder = name.Last() == '/';
    components->clear();
    size_t start = 0;
    while (start <= name.length()) {
        size_t end = name.find('/', start);
        if (end == wxString::npos)
            end = name.length();
        const wxString part = name.Mid(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == ".." || (components->empty() && IsDriveLetter(part)))
            return false;
        components->push_back(part);
    }
    return true;
}

enum class FolderResult { Ready, Unsafe, Failed };

// Creates the missing folders below base, one component at a time, so that a symbolic link
// already lying in the tree is never followed out of it.
FolderResult MakeFolders(const wxString& base, const std::vector<wxString>& components, size_t count)
{
    wxString path = base;
    for (size_t i = 0; i < count; ++i) {
        path += "/" + components[i];
        const wxCharBuffer bytes = path.fn_str();
        struct stat info;
        if (::lstat(bytes, &info) == 0) {
            if (S_ISLNK(info.st_mode))
                return FolderResult::Unsafe;
            if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                return FolderResult::Failed;
            }
            continue;
        }
        if (errno != ENOENT || ::mkdir(bytes, kFolderMode) != 0)
            return FolderResult::Failed;
    }
    return FolderResult::Ready;
}

// Whether a link's target, read from the link's own folder, stays inside base. The walk is
// lexical, and refuses to pass through a link that is already on disk: such a link could lead
// anywhere before a ".." comes back.
bool LinkStaysInside(const wxString& base, const std::vector<wxString>& linkFolder, const std::string& target)
{
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> path;
    for (const wxString& component : linkFolder)
        path.push_back(static_cast<const char*>(component.fn_str()));
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        parts.push_back(target.substr(start, end - start));
        start = end + 1;
    }
    const std::string root = static_cast<const char*>(base.fn_str());
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (path.empty())
                return false;
            path.pop_back();
            continue;
        }
        path.push_back(part);
        if (i + 1 == parts.size())
            break;
        std::string onDisk = root;
        for (const std::string& component : path)
            onDisk += "/" + component;
        struct stat info;
        if (::lstat(onDisk.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return false;
    }
    return true;
}

size_t ExtraSize(const unz_file_info64& info)
{
    return static_cast<size_t>(std::min<uLong>(info.size_file_extra, kExtraBufferSize));
}

bool IsUnixEntry(const unz_file_info64& info)
{
    return (info.version >> kCreatorShift) == kUnixCreator;
}

mode_t UnixMode(const unz_file_info64& info)
{
    return IsUnixEntry(info) ? static_cast<mode_t>(info.external_fa >> kUnixModeShift) : 0;
}

// Without a Unix mode, the MS-DOS attribute byte tells a folder (old Windows zippers write no
// trailing separator).
bool IsFolderEntry(const unz_file_info64& info, bool nameEndsInSeparator)
{
    if (nameEndsInSeparator)
        return true;
    const mode_t mode = UnixMode(info);
    if (mode != 0)
        return S_ISDIR(mode);
    return (info.external_fa & kDosDirectoryAttribute) != 0;
}

// Only the rwx bits of a Unix entry are kept; open() then applies the umask.
mode_t CreationMode(const unz_file_info64& info)
{
    const mode_t mode = UnixMode(info);
    return mode != 0 ? (mode & kPermissionBits) : kDefaultFileMode;
}

// A fresh file replaces whatever has the name: an old file keeps its old mode through a
// truncation, and a symbolic link would lead the write elsewhere.
int CreateTarget(const wxString& path, mode_t mode)
{
    const wxCharBuffer bytes = path.fn_str();
    ::unlink(bytes);
    return ::open(bytes, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Refuses what minizip cannot decode, before anything is created for the entry.
void CheckDecodable(const unz_file_info64& info, const wxString& entryName)
{
    if (info.flag & kEncryptedFlag)
        Fail("Encrypted file in compressed file : " + entryName);
    if (info.compression_method != kStoredMethod && info.compression_method != static_cast<uLong>(Z_DEFLATED))
        Fail(wxString::Format("Unsupported compression method of file in compressed file : %s (%lu)",
                              entryName, static_cast<unsigned long>(info.compression_method)));
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

wxString PartPath(const wxString& prefix, int number)
{
    return prefix + wxString::Format(kPartNumberFormat, number);
}

// Highest "<name>.NNN" in the folder, so that a gap in the numbering can be reported.
int HighestPartNumber(const wxFileName& first)
{
    const std::string prefix = std::string(static_cast<const char*>(first.GetName().fn_str())) + ".";
    int highest = 0;
    std::error_code error;
    std::filesystem::directory_iterator it(static_cast<const char*>(first.GetPath().fn_str()), error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        try {
            highest = std::max(highest, std::stoi(digits));
        } catch (const std::exception&) {
        }
    }
    return highest;
}

} // namespace

UncompressThread::UncompressThread(const std::vector<wxString>& archives, wxEvtHandler* target, Thread** slot,
                                   wxCriticalSection* lock, const wxString& message)
    : Thread(slot, lock, target), archives_(archives), status_(std::make_shared<Status>()),
      timeChecker_(std::make_shared<TimeChecker>(kProgressIntervalMs))
{
    status_->SetMessage(message);
}

UncompressThread::~UncompressThread()
{
    ReleaseSlot();
}

bool UncompressThread::IsSplitArchive(const wxString& path)
{
    return wxFileName(path).GetExt().IsSameAs(kFirstPartExtension, false);
}

wxThread::ExitCode UncompressThread::Entry()
{
    std::vector<JoinedArchive> joined;
    try {
        status_->SetCode(STATUS_UNCOMPRESS_START);
        SendStatus(false);

        for (const wxString& archive : archives_)
            if (IsSplitArchive(archive))
                joined.push_back(JoinParts(archive));

        uint64_t total = 0;
        for (const wxString& archive : archives_)
            total = SaturatingAdd(total, UncompressedSize(archive));
        status_->SetTotalSize(total);

        for (const wxString& archive : archives_)
            Extract(archive);

        for (const wxString& archive : archives_)
            ::unlink(archive.fn_str());
        for (const JoinedArchive& archive : joined)
            for (const wxString& part : archive.parts)
                ::unlink(part.fn_str());

        status_->SetCode(STATUS_UNCOMPRESS_COMPLETE);
        SendComplete();
    } catch (const stop_error&) {
        RestoreJoined(joined);
        status_->SetCode(STATUS_UNCOMPRESS_ENDED);
        SendEnded();
    } catch (const std::exception& error) {
        // Memory exhaustion included: nothing may leave the worker, and no failure is complete.
        Logger::ErrorLog(wxString::FromUTF8(error.what()));
        RestoreJoined(joined);
        const auto* system = dynamic_cast<const std::system_error*>(&error);
        SendFailure(system && IsDiskFull(system->code().value()) ? kDiskFullKey : kUnexpectedKey);
        status_->SetCode(STATUS_UNCOMPRESS_ENDED);
        SendEnded();
    }
    return 0;
}

void UncompressThread::ThrowIfStopped()
{
    if (TestDestroy())
        throw stop_error();
}

UncompressThread::JoinedArchive UncompressThread::JoinParts(const wxString& first)
{
    const wxFileName name(first);
    const wxString prefix = name.GetPathWithSep() + name.GetName() + ".";

    JoinedArchive joined;
    joined.first = first;
    int next = kFirstFurtherPart;
    for (; wxFileName::FileExists(PartPath(prefix, next)); ++next)
        joined.parts.push_back(PartPath(prefix, next));
    if (HighestPartNumber(name) > next)
        Fail("Missing part of split compressed file : " + PartPath(prefix, next));

    FileDescriptor target(::open(first.fn_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!target.IsOpen())
        Fail("Fail to open split compressed file : " + first, errno);
    struct stat info;
    if (::fstat(target.Get(), &info) != 0)
        Fail("Fail to open split compressed file : " + first, errno);
    joined.firstSize = static_cast<uint64_t>(info.st_size);
    if (joined.parts.empty())
        return joined;

    // Until the job succeeds the parts stay, and whatever this join appended is cut off again.
    try {
        std::vector<char> buffer(kBlockSize);
        for (const wxString& part : joined.parts) {
            ThrowIfStopped();
            FileDescriptor source(::open(part.fn_str(), O_RDONLY | O_CLOEXEC));
            if (!source.IsOpen())
                Fail("Fail to open split compressed file : " + part, errno);
            for (;;) {
                ThrowIfStopped();
                const ssize_t got = ReadBlock(source.Get(), buffer.data(), buffer.size());
                if (got == 0)
                    break;
                if (got < 0 || !WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got)))
                    Fail("Fail to join split compressed file : " + part, errno);
            }
        }
        if (const int error = target.Close())
            Fail("Fail to join split compressed file : " + first, error);
    } catch (...) {
        RestoreJoined({joined});
        throw;
    }
    return joined;
}

void UncompressThread::RestoreJoined(const std::vector<JoinedArchive>& joined)
{
    for (const JoinedArchive& archive : joined)
        if (!archive.parts.empty() &&
            ::truncate(archive.first.fn_str(), static_cast<off_t>(archive.firstSize)) != 0)
            Logger::ErrorLog("Fail to restore split compressed file : " + archive.first);
}

uint64_t UncompressThread::UncompressedSize(const wxString& archive)
{
    UnzHandle zip = OpenArchive(archive);
    if (!zip) {
        Logger::ErrorLog("Failed to open compressed file");
        return 0;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        Logger::ErrorLog("Fail to get compressed file information");
        return 0;
    }
    uint64_t total = 0;
    std::vector<char> extra(kExtraBufferSize);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ThrowIfStopped();
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, extra.data(), kExtraBufferSize, nullptr,
                                    0) != UNZ_OK) {
            Logger::ErrorLog("Fail to get compressed file information for calculating size");
            break;
        }
        const auto zip64 = Zip64EntryReader::Resolve(info, extra.data(), ExtraSize(info));
        total = SaturatingAdd(total, zip64 ? zip64->uncompressedSize : info.uncompressed_size);
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK)
            break;
    }
    return total;
}

void UncompressThread::Extract(const wxString& archive)
{
    UnzHandle zip = OpenArchive(archive);
    if (!zip)
        Fail("Fail to open compressed file for extract : " + archive);
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
        Fail("Fail to get compressed file information for extract : " + archive);
    wxFileName archiveName(archive);
    archiveName.MakeAbsolute();
    const wxString base = archiveName.GetPath(wxPATH_GET_VOLUME);
    const wxCSConv legacyNames(wxFONTENCODING_CP437);
    std::vector<char> buffer(kBlockSize);
    std::vector<char> extra(kExtraBufferSize);
    std::vector<char> nameBuffer(kNameBufferSize);

    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ThrowIfStopped();
        if (i > 0 && unzGoToNextFile(zip.get()) != UNZ_OK)
            Fail("Fail to get next compressed file resource : " + archive);
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, nameBuffer.data(), kNameBufferSize, extra.data(),
                                    kExtraBufferSize, nullptr, 0) != UNZ_OK)
            Fail("Fail to get compressed file information for extract : " + archive);
        const size_t nameLength =
            static_cast<size_t>(std::min<uLong>(info.size_filename, kNameBufferSize - 1));
        const std::optional<wxString> unicodeName =
            UnicodePath(extra.data(), ExtraSize(info), nameBuffer.data(), nameLength);
        const wxString entryName =
            unicodeName ? *unicodeName : DecodeEntryName(nameBuffer.data(), nameLength, legacyNames);

        std::vector<wxString> components;
        bool endsInSeparator = false;
        if (!SplitEntryName(entryName, &components, &endsInSeparator)) {
            Logger::ErrorLog("Skip unsafe entry on extracting : " + entryName);
            continue;
        }
        const bool isLink = S_ISLNK(UnixMode(info));
        const bool isFolder = !isLink && IsFolderEntry(info, endsInSeparator);
        if (components.empty())
            continue;

        const size_t folderDepth = isFolder ? components.size() : components.size() - 1;
        const FolderResult folder = MakeFolders(base, components, folderDepth);
        if (folder == FolderResult::Unsafe) {
            Logger::ErrorLog("Skip unsafe entry on extracting : " + entryName);
            continue;
        }
        if (folder == FolderResult::Failed)
            Fail("Failed to make directory for extract : " + entryName, errno);
        if (isFolder)
            continue;

        wxString targetPath = base;
        for (const wxString& component : components)
            targetPath += "/" + component;
        CheckDecodable(info, entryName);
        const auto zip64 = Zip64EntryReader::Resolve(info, extra.data(), ExtraSize(info));
        const uint64_t expected = zip64 ? zip64->uncompressedSize : info.uncompressed_size;

        if (isLink) {
            // The target is the entry's data; a game's "libfoo.so -> libfoo.so.1" needs it.
            std::string linkTarget;
            EntryData data(zip.get(), archive, info, zip64);
            if (!data.IsOpen())
                Fail("Can't open file in compressed file : " + entryName);
            for (;;) {
                ThrowIfStopped();
                const int got = data.Read(buffer.data(), static_cast<unsigned>(buffer.size()));
                if (got < 0)
                    Fail(wxString::Format("Fail to read file in compressed file : %s (%d)", entryName, got));
                if (got == 0)
                    break;
                linkTarget.append(buffer.data(), static_cast<size_t>(got));
                if (linkTarget.size() > kMaxLinkTarget)
                    break;
            }
            if (linkTarget.size() > kMaxLinkTarget) {
                Logger::ErrorLog("Skip symbolic link with too long target on extracting : " + entryName);
                continue;
            }
            if (linkTarget.size() != expected || !data.Close())
                Fail("CRC error of file in compressed file : " + entryName);
            const std::vector<wxString> linkFolder(components.begin(), components.end() - 1);
            if (!LinkStaysInside(base, linkFolder, linkTarget)) {
                Logger::ErrorLog("Skip symbolic link leaving the folder on extracting : " + entryName +
                                 " -> " + wxString::FromUTF8(linkTarget.data(), linkTarget.size()));
                continue;
            }
            const wxCharBuffer linkPath = targetPath.fn_str();
            if ((::unlink(linkPath) != 0 && errno != ENOENT) || ::symlink(linkTarget.c_str(), linkPath) != 0)
                Fail("Can't create link on extracting : " + entryName, errno);
            continue;
        }

        PartialFile target(targetPath, CreateTarget(targetPath, CreationMode(info)));
        if (!target.IsOpen())
            Fail("Can't create file on extracting : " + entryName, errno);
        try {
            EntryData data(zip.get(), archive, info, zip64);
            if (!data.IsOpen())
                Fail("Can't open file in compressed file : " + entryName);
            uint64_t written = 0;
            for (;;) {
                ThrowIfStopped();
                const int got = data.Read(buffer.data(), static_cast<unsigned>(buffer.size()));
                if (got == 0)
                    break;
                if (got < 0)
                    Fail(wxString::Format("Fail to read file in compressed file : %s (%d)", entryName, got));
                if (!WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got)))
                    Fail("Can't write file on extracting : " + entryName, errno);
                written += static_cast<uint64_t>(got);
                status_->SetCode(STATUS_UNCOMPRESS_PROGRESS);
                status_->SetTotalDone(status_->GetTotalDone() + static_cast<uint64_t>(got));
                SendStatus(true);
            }
            // minizip checks the CRC only of data read to its declared end; data that ends early
            // would pass unnoticed.
            if (written != expected)
                Fail(wxString::Format("Short data of file in compressed file : %s (%llu of %llu bytes)",
                                      entryName, static_cast<unsigned long long>(written),
                                      static_cast<unsigned long long>(expected)));
            if (!data.Close())
                Fail("CRC error of file in compressed file : " + entryName);
            if (const int error = target.Commit())
                Fail("Can't write file on extracting : " + entryName, error);
        } catch (const stop_error&) {
            target.Keep();
            throw;
        }
    }
}

void UncompressThread::SendStatus(bool gated)
{
    if (gated && !timeChecker_->Check())
        return;
    QueueStatusEvent(Target(), ID_UNCOMPRESS_STATUS, *status_);
}

void UncompressThread::SendEnded()
{
    QueueStatusEvent(Target(), ID_UNCOMPRESS_ENDED, *status_);
}

void UncompressThread::SendComplete()
{
    QueueStatusEvent(Target(), ID_UNCOMPRESS_COMPLETE, *status_);
}

void UncompressThread::SendFailure(const wxString& key)
{
    Status failure = *status_;
    failure.SetCode(STATUS_ERROR);
    failure.SetMessage(key);
    QueueStatusEvent(Target(), ID_UNCOMPRESS_STATUS, failure);
}
