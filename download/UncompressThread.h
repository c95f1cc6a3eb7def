#pragma once

#include "download/Status.h"
#include "download/Thread.h"
#include "download/TimeChecker.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Joins split archives, then extracts every zip archive of the list next to itself. The archives
// (and split parts) are deleted only once every entry of every archive was written whole with a
// matching CRC; any failure keeps them all, so that a later run can extract again without
// downloading. Reports a start record, throttled progress, and then completion, the stop, or an
// error record ("E_DISKFULL" or "E_UNEXPECTED") followed by the ended record.
class UncompressThread : public Thread
{
  public:
    // `message` is the already localised "S_UNCOMPRESSING" text carried by every record.
    UncompressThread(const std::vector<wxString>& archives, wxEvtHandler* target, Thread** slot,
                     wxCriticalSection* lock, const wxString& message);
    ~UncompressThread() override;

    // "name.001" starts a split archive whose further parts are "name.002", "name.003", ...
    static bool IsSplitArchive(const wxString& path);

    // Bytes moved per read and write while joining and extracting; a stop request is seen
    // between two blocks. Small blocks cost a system call per 8 KiB written, which made
    // extraction half again as slow as the fastest archivers.
    static constexpr size_t kBlockSize = 1 << 20;

  protected:
    ExitCode Entry() override;

  private:
    // A split archive joined into its first part; the first part's own length lets a failed
    // job cut it back, so that the downloaded parts stay exactly as they were fetched.
    struct JoinedArchive
    {
        wxString first;
        uint64_t firstSize = 0;
        std::vector<wxString> parts;
    };

    void ThrowIfStopped();
    JoinedArchive JoinParts(const wxString& first);
    void RestoreJoined(const std::vector<JoinedArchive>& joined);
    uint64_t UncompressedSize(const wxString& archive);
    void Extract(const wxString& archive);

    void SendStatus(bool gated);
    void SendEnded();
    void SendComplete();
    void SendFailure(const wxString& key);

    std::vector<wxString> archives_;
    std::shared_ptr<Status> status_;
    std::shared_ptr<TimeChecker> timeChecker_;
};
