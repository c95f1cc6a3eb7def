#pragma once

#include "download/Status.h"
#include "download/Thread.h"
#include "download/TimeChecker.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class ExtractedEntries;
class ExtractionTree;
class JobArchive;

// Joins split archives, then extracts every zip archive of the list next to itself; the links
// the archives hold are made last. The archives (and split parts) are deleted only once every
// entry of every archive was written whole with a matching CRC. A damaged archive is deleted
// with its parts so that it is fetched again, unless it already was; any other failure keeps
// them all, so that a later run can extract again without downloading. Reports a start record,
// throttled progress, and then completion, the stop, or an error record (kDamagedKey with the
// archive's path as its url, "E_DISKFULL" or "E_UNEXPECTED") followed by the ended record.
class UncompressThread : public Thread
{
  public:
    // `message` is the already localised "S_UNCOMPRESSING" text carried by every record.
    UncompressThread(const std::vector<wxString>& archives, wxEvtHandler* target, Thread** slot,
                     wxCriticalSection* lock, const wxString& message);
    ~UncompressThread() override;

    // Archives already fetched again after damage: damaged again, they are kept and reported as
    // an unexpected failure, so that a broken file on the server is not fetched forever.
    void KeepWhenDamaged(const std::vector<wxString>& archives) { keepWhenDamaged_ = archives; }
    // Every file and link written is added to `entries`, for the install's manifest.
    void ListEntriesInto(std::shared_ptr<ExtractedEntries> entries) { listed_ = std::move(entries); }
    // Only the entries written to these full paths are extracted (a repair); an empty list
    // extracts everything.
    void ExtractOnly(const std::vector<wxString>& paths) { only_ = paths; }

    // "name.001" starts a split archive whose further parts are "name.002", "name.003", ...
    static bool IsSplitArchive(const wxString& path);

    // Bytes moved per read and write while joining and extracting; a stop request is seen
    // between two blocks. Small blocks cost a system call per 8 KiB written, which made
    // extraction half again as slow as the fastest archivers.
    static constexpr size_t kBlockSize = 1 << 20;
    // The error record's key for a damaged archive that was deleted to be fetched again.
    static const char* const kDamagedKey;

  protected:
    ExitCode Entry() override;

  private:
    void ThrowIfStopped();
    void Run(std::vector<JobArchive>& jobArchives);
    // Fails with a full disk when a folder has less room than the bytes to be written there.
    void CheckRoom(const std::map<wxString, uint64_t>& bytesByFolder);
    uint64_t UncompressedSize(const wxString& archive);
    void Extract(const wxString& archive, ExtractionTree& tree, const std::vector<JobArchive>& jobArchives);
    void MakeLinks(ExtractionTree& tree);
    // Whether the name holds one of the job's archives or split parts.
    static bool IsJobArchive(const wxString& path, const std::vector<JobArchive>& jobArchives);

    void SendStatus(bool gated);
    void SendEnded();
    void SendComplete();
    void SendFailure(const wxString& key, const wxString& archive);

    std::vector<wxString> archives_;
    std::vector<wxString> keepWhenDamaged_;
    std::shared_ptr<ExtractedEntries> listed_;
    std::vector<wxString> only_;
    // The archive being extracted, for a failure that shows it damaged.
    wxString current_;
    std::shared_ptr<Status> status_;
    std::shared_ptr<TimeChecker> timeChecker_;
};
