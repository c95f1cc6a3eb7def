#include "download/UncompressThread.h"

#include "Pindle/log/logger"
#include "download/BufferedArchiveFile.h"
#include "download/Errors.h"
#include "download/ThreadEvents.h"
#include "download/Zip64EntryReader.h"

#include <minizip/unzip.h>
#include <wx/filename.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uLong kNameBufferSize = 1024;
const uLong kExtraBufferSize = 65535; // the largest extra field a record can have
const int32_t kProgressIntervalMs = 200;
const uLong kUnixCreator = 3;
const unsigned kCreatorShift = 8;
const unsigned kUnixModeShift = 16;
const mode_t kPermissionBits = 0777;
const mode_t kDefaultFileMode = 0666;
const mode_t kFolderMode = 0777;
const char* const kFirstPartExtension = "001";
const char* const kPartNumberFormat = "%03d";
const int kFirstFurtherPart = 2;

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

  private:
    int fd_;
};

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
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
            if (!S_ISDIR(info.st_mode))
                return FolderResult::Failed;
            continue;
        }
        if (errno != ENOENT || ::mkdir(bytes, kFolderMode) != 0)
            return FolderResult::Failed;
    }
    return FolderResult::Ready;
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
    // A failure such as memory exhaustion ends the work on one archive only, like any other.
    const auto perArchive = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& error) {
            Logger::ErrorLog(error.what());
        }
    };
    try {
        status_->SetCode(STATUS_UNCOMPRESS_START);
        SendStatus(false);

        for (const wxString& archive : archives_)
            if (IsSplitArchive(archive))
                perArchive([&] { JoinParts(archive); });

        uint64_t total = 0;
        for (const wxString& archive : archives_)
            perArchive([&] { total = SaturatingAdd(total, UncompressedSize(archive)); });
        status_->SetTotalSize(total);

        for (const wxString& archive : archives_) {
            perArchive([&] { Extract(archive); });
            ::unlink(archive.fn_str());
        }

        status_->SetCode(STATUS_UNCOMPRESS_COMPLETE);
        SendComplete();
    } catch (const stop_error&) {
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

void UncompressThread::JoinParts(const wxString& first)
{
    const wxFileName name(first);
    const wxString prefix = name.GetPathWithSep() + name.GetName() + ".";

    int next = kFirstFurtherPart;
    std::vector<wxString> parts;
    for (; wxFileName::FileExists(PartPath(prefix, next)); ++next)
        parts.push_back(PartPath(prefix, next));
    if (HighestPartNumber(name) > next)
        Logger::ErrorLog("Missing part of split compressed file : " + PartPath(prefix, next));
    if (parts.empty())
        return;

    FileDescriptor target(::open(first.fn_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!target.IsOpen()) {
        Logger::ErrorLog("Fail to open split compressed file : " + first);
        return;
    }
    std::vector<char> buffer(kBlockSize);
    for (const wxString& part : parts) {
        ThrowIfStopped();
        FileDescriptor source(::open(part.fn_str(), O_RDONLY | O_CLOEXEC));
        if (!source.IsOpen()) {
            Logger::ErrorLog("Fail to open split compressed file : " + part);
            return;
        }
        for (;;) {
            ThrowIfStopped();
            const ssize_t got = ReadBlock(source.Get(), buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0 || !WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got))) {
                // The part stays on disk so that nothing downloaded is thrown away unjoined.
                Logger::ErrorLog("Fail to join split compressed file : " + part);
                return;
            }
        }
        ::unlink(part.fn_str());
    }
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
    if (!zip) {
        Logger::ErrorLog("Fail to open compressed file for extract");
        return;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
        Logger::ErrorLog("Fail to get compressed file information for extract");
        return;
    }
    wxFileName archiveName(archive);
    archiveName.MakeAbsolute();
    const wxString base = archiveName.GetPath(wxPATH_GET_VOLUME);
    const wxCSConv legacyNames(wxFONTENCODING_CP437);
    std::vector<char> buffer(kBlockSize);
    std::vector<char> extra(kExtraBufferSize);
    char nameBuffer[kNameBufferSize];

    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ThrowIfStopped();
        if (i > 0 && unzGoToNextFile(zip.get()) != UNZ_OK) {
            Logger::ErrorLog("Fail to get next compressed file resource");
            return;
        }
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, nameBuffer, kNameBufferSize, extra.data(),
                                    kExtraBufferSize, nullptr, 0) != UNZ_OK)
            return;
        if (info.size_filename >= kNameBufferSize) {
            Logger::ErrorLog(wxString::Format("Skip entry with too long name on extracting : %lu bytes",
                                              static_cast<unsigned long>(info.size_filename)));
            continue;
        }
        const wxString entryName = DecodeEntryName(nameBuffer, info.size_filename, legacyNames);

        std::vector<wxString> components;
        bool isFolder = false;
        if (!SplitEntryName(entryName, &components, &isFolder)) {
            Logger::ErrorLog("Skip unsafe entry on extracting : " + entryName);
            continue;
        }
        const mode_t unixMode = UnixMode(info);
        if (S_ISLNK(unixMode)) {
            Logger::ErrorLog("Skip symbolic link on extracting : " + entryName);
            continue;
        }
        isFolder = isFolder || S_ISDIR(unixMode);
        if (components.empty())
            continue;

        const size_t folderDepth = isFolder ? components.size() : components.size() - 1;
        const FolderResult folder = MakeFolders(base, components, folderDepth);
        if (folder == FolderResult::Unsafe) {
            Logger::ErrorLog("Skip unsafe entry on extracting : " + entryName);
            continue;
        }
        if (folder == FolderResult::Failed) {
            Logger::ErrorLog("Failed to make directory for extract");
            return;
        }
        if (isFolder)
            continue;

        wxString targetPath = base;
        for (const wxString& component : components)
            targetPath += "/" + component;
        FileDescriptor target(CreateTarget(targetPath, CreationMode(info)));
        if (!target.IsOpen()) {
            Logger::ErrorLog("Can't create file on extracting");
            return;
        }

        EntryData data(zip.get(), archive, info,
                       Zip64EntryReader::Resolve(info, extra.data(), ExtraSize(info)));
        if (!data.IsOpen())
            Logger::ErrorLog("Can't open file in compressed file");
        bool readWhole = false;
        while (data.IsOpen()) {
            ThrowIfStopped();
            const int got = data.Read(buffer.data(), static_cast<unsigned>(buffer.size()));
            if (got == 0) {
                readWhole = true;
                break;
            }
            if (got < 0) {
                Logger::ErrorLog(
                    wxString::Format("Fail to read file in compressed file : %s (%d)", entryName, got));
                break;
            }
            if (!WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got))) {
                Logger::ErrorLog("Can't write file on extracting");
                break;
            }
            status_->SetCode(STATUS_UNCOMPRESS_PROGRESS);
            status_->SetTotalDone(status_->GetTotalDone() + static_cast<uint64_t>(got));
            SendStatus(true);
        }
        if (!data.Close() && readWhole)
            Logger::ErrorLog("CRC error of file in compressed file : " + entryName);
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
