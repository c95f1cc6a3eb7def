/*
 * Extracts the job's zip archives on a worker thread and reports start, progress, completion, stop
 * or failure to the target as Status events. Run joins split archives and checks free room per
 * destination folder, first for the joins and then for the unpacked sizes. It then extracts each
 * archive into an ExtractionTree rooted at the archive's folder, makes the deferred symbolic
 * links, and removes the archives only after a last stop check. Every stop check goes through
 * TestDestroy, which also holds the worker while a pause stands. A stop or failure puts split
 * archives back, and a damaged archive may be removed so it can be fetched again.
 */
#include "download/UncompressThread.h"

#include "Pindle/log/logger"
#include "download/BufferedArchiveFile.h"
#include "download/EntryName.h"
#include "download/Errors.h"
#include "download/ExtractedEntries.h"
#include "download/ExtractionFailure.h"
#include "download/JobArchive.h"
#include "download/ThreadEvents.h"
#include "download/Zip64EntryReader.h"
#include "platform/ExtractionTree.h"
#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"
#include "platform/NativePath.h"

#include <minizip/unzip.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/strconv.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include <sys/stat.h>

// Failure message key sent when the damaged archive was removed for a new download.
const char* const UncompressThread::kDamagedKey = "E_ARCHIVE_DAMAGED";

namespace {

const uLong kNameBufferSize = 65536;  // a name field holds at most 65535 bytes
const uLong kExtraBufferSize = 65535; // the largest extra field a record can have
// Progress events for written bytes go out at most once per this many milliseconds.
const int32_t kProgressIntervalMs = 200;
// The high byte of the "version made by" field names the creating system, and 3 marks a Unix
// zipper. Such an entry keeps its file mode in the upper 16 bits of the external attributes.
const uLong kUnixCreator = 3;
const unsigned kCreatorShift = 8;
const unsigned kUnixModeShift = 16;
const uLong kDosDirectoryAttribute = 0x10;
// Bit 0 of the general-purpose flag marks an encrypted entry.
const uLong kEncryptedFlag = 1;
const uLong kStoredMethod = 0;
// The longest link target kept. Reading stops as soon as a target grows past it.
const size_t kMaxLinkTarget = 4095;
const mode_t kPermissionBits = 0777;
// Mode for files from non-Unix zippers, which the umask trims at creation.
const mode_t kDefaultFileMode = 0666;
const char* const kDiskFullKey = "E_DISKFULL";
const char* const kUnexpectedKey = "E_UNEXPECTED";

// Closes the archive on every way out of a function.
struct UnzCloser
{
    void operator()(void* handle) const { unzClose(static_cast<unzFile>(handle)); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Opens the archive through BufferedArchiveFile's I/O functions. A null handle means it could not
// be opened as an archive.
UnzHandle OpenArchive(const wxString& path)
{
    zlib_filefunc64_def functions = BufferedArchiveFile::Functions();
    return UnzHandle(unzOpen2_64(NativePath::Of(path).c_str(), &functions));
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
        // zip64 is set when Resolve found sizes or offsets that minizip left unresolved. A
        // separate reader then reads the data from the archive file.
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
    // Bytes read, 0 at the end; a failure throws, as damage unless the archive could not be read.
    unsigned Read(char* buffer, unsigned size, const wxString& entryName)
    {
        // A negative result is a minizip error code.
        const int got = zip64_ ? zip64_->Read(buffer, size) : unzReadCurrentFile(zip_, buffer, size);
        if (got >= 0)
            return static_cast<unsigned>(got);
        const wxString text =
            wxString::Format("Fail to read file in compressed file : %s (%d)", entryName, got);
        // UNZ_ERRNO is a failed file read, which is not counted as damage, so no new download
        // follows.
        if (got == UNZ_ERRNO)
            ExtractionFailure::Throw(text);
        ExtractionFailure::ThrowDamaged(text);
    }
    // False when the whole data was read and its CRC (or size) is wrong.
    bool Close()
    {
        if (!open_)
            return true;
        // Cleared first so that the destructor's later Close returns at once.
        open_ = false;
        if (zip64_)
            return zip64_->Verified();
        // Only a CRC error counts as damage. Other close results pass.
        return unzCloseCurrentFile(zip_) != UNZ_CRCERROR;
    }

  private:
    unzFile zip_;
    std::unique_ptr<Zip64EntryReader> zip64_;
    bool open_ = false;
};

// A file being extracted: removed again unless it was written whole.
class PartialFile
{
  public:
    PartialFile(const wxString& path, mode_t mode)
        : path_(path), fd_(FileDescriptor::CreateFresh(path.fn_str(), mode))
    {
        // Only what this job created is ever removed again.
        if (fd_.IsOpen())
            identity_ = FileIdentity::Of(path.fn_str());
    }
    ~PartialFile()
    {
        // Only a file this job created, neither committed nor kept, is removed. It is closed
        // before removal, and removal goes through the identity taken at creation.
        if (discard_ && identity_) {
            fd_.Close();
            identity_->RemoveIfSame(path_.fn_str());
        }
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool IsOpen() const { return fd_.IsOpen(); }
    const FileDescriptor& Get() const { return fd_; }
    // The file stays as it is (complete, or abandoned by a stop request).
    void Keep() { discard_ = false; }
    // A nonzero close error leaves discard_ set, so the destructor removes the incomplete file.
    // Zero keeps the file.
    int Commit()
    {
        const int error = fd_.Close();
        discard_ = error != 0;
        return error;
    }

  private:
    wxString path_;
    FileDescriptor fd_;
    std::optional<FileIdentity> identity_;
    bool discard_ = true;
};

size_t ExtraSize(const unz_file_info64& info)
{
    // Clamped to the buffer size, since minizip fills at most that many extra-field bytes.
    return static_cast<size_t>(std::min<uLong>(info.size_file_extra, kExtraBufferSize));
}

bool IsUnixEntry(const unz_file_info64& info)
{
    // Example: version 0x031E shifted right by 8 gives 3, so the entry is a Unix one.
    return (info.version >> kCreatorShift) == kUnixCreator;
}

mode_t UnixMode(const unz_file_info64& info)
{
    // Example: external_fa 0x81A40000 gives mode 0x81A4, which is octal 0100644, a regular file
    // with rw-r--r--.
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
    // Example: mode 0100755 keeps 0755, and an entry with no Unix mode gets 0666.
    return mode != 0 ? (mode & kPermissionBits) : kDefaultFileMode;
}

// Refuses what minizip cannot decode, before anything is created for the entry.
void CheckDecodable(const unz_file_info64& info, const wxString& entryName)
{
    if (info.flag & kEncryptedFlag)
        ExtractionFailure::Throw("Encrypted file in compressed file : " + entryName);
    // Only stored (0) and deflated (8) data are accepted.
    if (info.compression_method != kStoredMethod && info.compression_method != static_cast<uLong>(Z_DEFLATED))
        ExtractionFailure::Throw(
            wxString::Format("Unsupported compression method of file in compressed file : %s (%lu)",
                             entryName, static_cast<unsigned long>(info.compression_method)));
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    // A sum that would pass the maximum stays at the maximum instead of wrapping, so a huge
    // declared size still fails the room check.
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

wxString FolderOf(const wxString& archive)
{
    // Made absolute so that archives named by different relative paths in one folder share one key
    // in the per-folder maps and trees.
    wxFileName name(archive);
    name.MakeAbsolute();
    return name.GetPath(wxPATH_GET_VOLUME);
}

} // namespace

UncompressThread::UncompressThread(const std::vector<wxString>& archives, wxEvtHandler* target, Thread** slot,
                                   wxCriticalSection* lock, const wxString& message)
    : Thread(slot, lock, target), archives_(archives), status_(std::make_shared<Status>()),
      timeChecker_(std::make_shared<TimeChecker>(kProgressIntervalMs))
{
    // The message travels in every status this worker sends.
    status_->SetMessage(message);
}

UncompressThread::~UncompressThread()
{
    ReleaseSlot();
}

bool UncompressThread::IsSplitArchive(const wxString& path)
{
    return JobArchive::IsSplit(path);
}

wxThread::ExitCode UncompressThread::Entry()
{
    std::vector<JobArchive> jobArchives;
    // Split archives joined so far are put back as parts on any stop or failure. A failed restore
    // is only logged.
    const auto restore = [&jobArchives] {
        for (JobArchive& archive : jobArchives)
            if (!archive.Restore())
                Logger::ErrorLog("Fail to restore split compressed file : " + archive.Path());
    };
    try {
        status_->SetCode(STATUS_UNCOMPRESS_START);
        SendStatus(false);
        Run(jobArchives);
        status_->SetCode(STATUS_UNCOMPRESS_COMPLETE);
        SendComplete();
        return 0;
    } catch (const stop_error&) {
        restore();
        status_->SetCode(STATUS_UNCOMPRESS_ENDED);
        SendEnded();
        return 0;
    } catch (const ExtractionFailure& failure) {
        Logger::ErrorLog(wxString::FromUTF8(failure.what()));
        restore();
        // The key starts as full disk or unexpected, and is replaced when the archive is removed
        // for a new download.
        wxString key = failure.GetKind() == ExtractionFailure::DiskFull ? kDiskFullKey : kUnexpectedKey;
        // The archive is removed only for damage found while one archive was current, and only
        // when that archive is not listed in keepWhenDamaged_. A split archive is restored before
        // it is removed.
        const bool refetch =
            failure.GetKind() == ExtractionFailure::Damaged && !current_.empty() &&
            std::find(keepWhenDamaged_.begin(), keepWhenDamaged_.end(), current_) == keepWhenDamaged_.end();
        if (refetch) {
            for (const JobArchive& archive : jobArchives)
                if (archive.Path() == current_)
                    archive.Remove();
            key = kDamagedKey;
        }
        // The failure status carries the key as its message and the removed archive's path as its
        // URL, which is empty when nothing is removed.
        SendFailure(key, refetch ? current_ : wxString());
    } catch (const std::exception& error) {
        // Memory exhaustion included: nothing may leave the worker, and no failure is complete.
        Logger::ErrorLog(wxString::FromUTF8(error.what()));
        restore();
        SendFailure(kUnexpectedKey, wxString());
    }
    // Both failure paths fall through to here, so an ended event always follows the failure
    // status.
    status_->SetCode(STATUS_UNCOMPRESS_ENDED);
    SendEnded();
    return 0;
}

void UncompressThread::Run(std::vector<JobArchive>& jobArchives)
{
    // A join writes each split archive's parts into one file, so the room that needs is summed per
    // destination folder before any join starts.
    std::map<wxString, uint64_t> joinBytes;
    for (const wxString& archive : archives_) {
        jobArchives.emplace_back(archive);
        joinBytes[FolderOf(archive)] += jobArchives.back().JoinBytes();
    }
    CheckRoom(joinBytes);
    // The callback lets a stop or pause act between blocks of a long join.
    for (JobArchive& archive : jobArchives)
        if (JobArchive::IsSplit(archive.Path()))
            archive.Join([this] { ThrowIfStopped(); }, kBlockSize);

    // Sizes are read after the joins, when every archive is one whole file.
    uint64_t total = 0;
    std::map<wxString, uint64_t> unpackedBytes;
    for (const wxString& archive : archives_) {
        const uint64_t size = UncompressedSize(archive);
        total = SaturatingAdd(total, size);
        unpackedBytes[FolderOf(archive)] = SaturatingAdd(unpackedBytes[FolderOf(archive)], size);
    }
    status_->SetTotalSize(total);
    // Room for all unpacked bytes is checked up front, so a lack of room shows before any entry is
    // written.
    CheckRoom(unpackedBytes);

    std::map<wxString, ExtractionTree> trees;
    for (const wxString& archive : archives_) {
        const wxString base = FolderOf(archive);
        // emplace keeps an existing tree, so archives in one folder share one tree and their links
        // are made together.
        Extract(archive, trees.emplace(base, ExtractionTree(base)).first->second, jobArchives);
    }
    // Cleared so that a damage failure while making links is never blamed on the last archive,
    // which would remove it.
    current_.clear();
    for (auto& tree : trees)
        MakeLinks(tree.second);

    // The last chance for a stop: past it the archives go, and the job completes.
    ThrowIfStopped();
    for (const JobArchive& archive : jobArchives)
        archive.Remove();
}

void UncompressThread::ThrowIfStopped()
{
    if (TestDestroy())
        throw stop_error();
}

void UncompressThread::CheckRoom(const std::map<wxString, uint64_t>& bytesByFolder)
{
    for (const auto& folder : bytesByFolder) {
        // Folders that need nothing are not queried.
        if (folder.second == 0)
            continue;
        wxLongLong free;
        // A folder whose free space cannot be read is not checked, and the job goes on there.
        if (!wxGetDiskSpace(folder.first, nullptr, &free) || free < 0)
            continue;
        // Thrown with ENOSPC as the error code.
        if (static_cast<uint64_t>(free.GetValue()) < folder.second)
            ExtractionFailure::Throw(
                wxString::Format("Not enough room for extracting in %s (%llu bytes needed, %llu free)",
                                 folder.first, static_cast<unsigned long long>(folder.second),
                                 static_cast<unsigned long long>(free.GetValue())),
                ENOSPC);
    }
}

bool UncompressThread::IsJobArchive(const wxString& path, const std::vector<JobArchive>& jobArchives)
{
    // Matched by the identity of the file on disk, not by path text.
    const std::optional<FileIdentity> identity = FileIdentity::Of(path.fn_str());
    for (const JobArchive& archive : jobArchives)
        if (archive.Owns(identity))
            return true;
    return false;
}

uint64_t UncompressThread::UncompressedSize(const wxString& archive)
{
    UnzHandle zip = OpenArchive(archive);
    // An archive that cannot be opened or read counts as 0 bytes here. Extract reports the failure
    // when it reaches the archive.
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
            // A bad record ends the count, and the sum so far is kept.
            break;
        }
        const auto zip64 = Zip64EntryReader::Resolve(info, extra.data(), ExtraSize(info));
        total = SaturatingAdd(total, zip64 ? zip64->uncompressedSize : info.uncompressed_size);
        // minizip starts at the first entry, so the loop moves on only between entries, and the
        // last entry needs no move.
        if (i + 1 < global.number_entry && unzGoToNextFile(zip.get()) != UNZ_OK)
            break;
    }
    return total;
}

void UncompressThread::Extract(const wxString& archive, ExtractionTree& tree,
                               const std::vector<JobArchive>& jobArchives)
{
    // Set before anything can fail, so that a damage failure names this archive.
    current_ = archive;
    UnzHandle zip = OpenArchive(archive);
    if (!zip) {
        // A file that is there but does not open as a zip archive is damaged.
        if (FileIdentity::Of(archive.fn_str()) && wxIsReadable(archive))
            ExtractionFailure::ThrowDamaged("Fail to open compressed file for extract : " + archive);
        ExtractionFailure::Throw("Fail to open compressed file for extract : " + archive, errno);
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
        ExtractionFailure::ThrowDamaged("Fail to get compressed file information for extract : " + archive);
    const wxString base = FolderOf(archive);
    const wxCSConv legacyNames(wxFONTENCODING_CP437);
    std::vector<char> buffer(kBlockSize);
    std::vector<char> extra(kExtraBufferSize);
    std::vector<char> nameBuffer(kNameBufferSize);

    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        ThrowIfStopped();
        // The first entry is current right after opening. Each later turn moves on first.
        if (i > 0 && unzGoToNextFile(zip.get()) != UNZ_OK)
            ExtractionFailure::ThrowDamaged("Fail to get next compressed file resource : " + archive);
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, nameBuffer.data(), kNameBufferSize, extra.data(),
                                    kExtraBufferSize, nullptr, 0) != UNZ_OK)
            ExtractionFailure::ThrowDamaged("Fail to get compressed file information for extract : " +
                                            archive);
        // One byte of the buffer is kept spare, so at most 65535 name bytes are decoded.
        const size_t nameLength =
            static_cast<size_t>(std::min<uLong>(info.size_filename, kNameBufferSize - 1));
        const wxString entryName =
            EntryName::Decode(nameBuffer.data(), nameLength, extra.data(), ExtraSize(info), legacyNames);

        std::vector<wxString> components;
        bool endsInSeparator = false;
        // Names that Split rejects are skipped with a log entry, and the job goes on.
        if (!EntryName::Split(entryName, &components, &endsInSeparator)) {
            Logger::ErrorLog("Skip unsafe entry on extracting : " + entryName);
            continue;
        }
        const bool isLink = S_ISLNK(UnixMode(info));
        const bool isFolder = !isLink && IsFolderEntry(info, endsInSeparator);
        // A name that yields no components has nothing to create.
        if (components.empty())
            continue;

        // A folder entry makes every component, while a file or link makes only its parents.
        // Example: a/b/c.txt makes a and a/b.
        const size_t folderDepth = isFolder ? components.size() : components.size() - 1;
        const ExtractionTree::FolderResult folder = tree.MakeFolders(components, folderDepth);
        if (folder == ExtractionTree::FolderResult::Unsafe) {
            Logger::ErrorLog("Skip unsafe entry on extracting : " + entryName);
            continue;
        }
        // Failed passes errno from the folder creation into the failure.
        if (folder == ExtractionTree::FolderResult::Failed)
            ExtractionFailure::Throw("Failed to make directory for extract : " + entryName, errno);
        if (isFolder)
            continue;

        wxString targetPath = base;
        // The entries a repair names are joined with "/" on every system, as the manifest keeps them.
        wxString listedPath = base;
        for (const wxString& component : components) {
            targetPath += wxFILE_SEP_PATH + component;
            listedPath += "/" + component;
        }
        // When only_ is set, just the listed paths are written. Example: base /g and entry bin/x
        // give the listed path /g/bin/x.
        if (!only_.empty() && std::find(only_.begin(), only_.end(), listedPath) == only_.end())
            continue;
        // The job's own archives stay as downloaded until the job succeeds.
        if (IsJobArchive(targetPath, jobArchives)) {
            Logger::ErrorLog("Skip entry in place of a compressed file on extracting : " + entryName);
            continue;
        }
        // Checked only for entries that will be written, so skipped entries never cause this
        // failure.
        CheckDecodable(info, entryName);
        const auto zip64 = Zip64EntryReader::Resolve(info, extra.data(), ExtraSize(info));
        // The size the data must reach, taken from the zip64 field when one was resolved.
        const uint64_t expected = zip64 ? zip64->uncompressedSize : info.uncompressed_size;

        if (isLink) {
            // The target is the entry's data; a game's "libfoo.so -> libfoo.so.1" needs it.
            std::string linkTarget;
            // A link's data is read like a file's, but into memory.
            EntryData data(zip.get(), archive, info, zip64);
            if (!data.IsOpen())
                ExtractionFailure::ThrowDamaged("Can't open file in compressed file : " + entryName);
            for (;;) {
                ThrowIfStopped();
                const unsigned got =
                    data.Read(buffer.data(), static_cast<unsigned>(buffer.size()), entryName);
                if (got == 0)
                    break;
                linkTarget.append(buffer.data(), got);
                // Reading stops once the target passes the limit, so an oversized entry is not
                // read whole.
                if (linkTarget.size() > kMaxLinkTarget)
                    break;
            }
            if (linkTarget.size() > kMaxLinkTarget) {
                Logger::ErrorLog("Skip symbolic link with too long target on extracting : " + entryName);
                continue;
            }
            // The length is compared before Close because minizip checks the CRC only for data
            // read to its end.
            if (linkTarget.size() != expected || !data.Close())
                ExtractionFailure::ThrowDamaged("CRC error of file in compressed file : " + entryName);
            if (!ExtractionTree::IsWellFormedTarget(linkTarget)) {
                Logger::ErrorLog("Skip symbolic link leaving the folder on extracting : " + entryName +
                                 " -> " + wxString::FromUTF8(linkTarget.data(), linkTarget.size()));
                continue;
            }
            // Made once every file and folder is out, where the whole tree can be checked.
            tree.AddLink(components, linkTarget, entryName);
            // listed_ records each extracted file and link with its archive, path, size and CRC.
            // The last field marks a link.
            if (listed_)
                listed_->Add({archive, targetPath, expected, static_cast<uint32_t>(info.crc), true});
            continue;
        }

        // Created before the data is opened, so a failure while opening or reading removes the
        // partial file on the way out.
        PartialFile target(targetPath, CreationMode(info));
        if (!target.IsOpen())
            ExtractionFailure::Throw("Can't create file on extracting : " + entryName, errno);
        try {
            EntryData data(zip.get(), archive, info, zip64);
            if (!data.IsOpen())
                ExtractionFailure::ThrowDamaged("Can't open file in compressed file : " + entryName);
            uint64_t written = 0;
            for (;;) {
                ThrowIfStopped();
                const unsigned got =
                    data.Read(buffer.data(), static_cast<unsigned>(buffer.size()), entryName);
                if (got == 0)
                    break;
                // errno from the failed write goes with the failure.
                if (!target.Get().WriteAll(buffer.data(), got))
                    ExtractionFailure::Throw("Can't write file on extracting : " + entryName, errno);
                written += got;
                // Progress counts bytes actually written, so skipped entries leave the done count
                // below the total.
                status_->SetCode(STATUS_UNCOMPRESS_PROGRESS);
                status_->SetTotalDone(status_->GetTotalDone() + got);
                SendStatus(true);
            }
            // minizip checks the CRC only of data read to its declared end; data that ends early
            // would pass unnoticed.
            if (written != expected)
                ExtractionFailure::ThrowDamaged(wxString::Format(
                    "Short data of file in compressed file : %s (%llu of %llu bytes)", entryName,
                    static_cast<unsigned long long>(written), static_cast<unsigned long long>(expected)));
            if (!data.Close())
                ExtractionFailure::ThrowDamaged("CRC error of file in compressed file : " + entryName);
            // A close can still report an error, and Commit then leaves the file to be removed.
            if (const int error = target.Commit())
                ExtractionFailure::Throw("Can't write file on extracting : " + entryName, error);
            if (listed_)
                listed_->Add({archive, targetPath, expected, static_cast<uint32_t>(info.crc), false});
        } catch (const stop_error&) {
            target.Keep();
            throw;
        }
    }
}

void UncompressThread::MakeLinks(ExtractionTree& tree)
{
    // Links are made one at a time. Only Failed ends the job, and the other results skip the link
    // with a log entry.
    while (tree.HasPendingLinks()) {
        ThrowIfStopped();
        wxString entryName;
        std::string target;
        const wxString shown = " -> ";
        switch (tree.MakeNextLink(&entryName, &target)) {
        case ExtractionTree::LinkResult::Made:
            break;
        case ExtractionTree::LinkResult::Leaves:
            Logger::ErrorLog("Skip symbolic link leaving the folder on extracting : " + entryName + shown +
                             wxString::FromUTF8(target.data(), target.size()));
            break;
        case ExtractionTree::LinkResult::InTheWay:
            Logger::ErrorLog("Skip symbolic link in place of a folder or link on extracting : " + entryName);
            break;
        case ExtractionTree::LinkResult::Failed:
            ExtractionFailure::Throw("Can't create link on extracting : " + entryName, errno);
        }
    }
}

void UncompressThread::SendStatus(bool gated)
{
    // Ungated sends always go out, while gated ones go out at most once per progress interval.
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

void UncompressThread::SendFailure(const wxString& key, const wxString& archive)
{
    // A copy, so the error code, key and URL never stay on the shared status for later events.
    Status failure = *status_;
    failure.SetCode(STATUS_ERROR);
    failure.SetMessage(key);
    failure.SetUrl(archive);
    QueueStatusEvent(Target(), ID_UNCOMPRESS_STATUS, failure);
}
