#pragma once

#include "platform/FileDescriptor.h"
#include "platform/FileIdentity.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One archive of an extraction job: its file and, for a split archive, its further parts. The
// files are known by what they were when the job began, so that an entry of another archive
// that took one of their names is never cut back or deleted in their place.
class JobArchive
{
  public:
    // Collects the parts of "name.001" ("name.002", "name.003", ... up to the first missing
    // number); throws ExtractionFailure when a higher number exists beyond a gap.
    explicit JobArchive(const wxString& path);
    JobArchive(JobArchive&&) = default;
    JobArchive& operator=(JobArchive&&) = default;

    static bool IsSplit(const wxString& path);

    const wxString& Path() const { return path_; }
    // The archive and every further part.
    std::vector<wxString> Files() const;
    // Bytes a join appends to the first part.
    uint64_t JoinBytes() const;
    // Whether the name stands for one of this archive's files as they were when the job began.
    bool Owns(const std::optional<FileIdentity>& identity) const;

    // Appends the further parts to the first, calling checkStop before every block. The first
    // part stays open from here on, so that Restore cuts back that very file. A failure restores
    // the first part before it is thrown on.
    void Join(const std::function<void()>& checkStop, size_t blockSize);
    // Cuts off whatever the join appended; false when that failed.
    bool Restore();
    // Deletes the archive and its parts, each only while its name still stands for it.
    void Remove() const;

  private:
    wxString path_;
    std::vector<wxString> parts_;
    std::vector<FileIdentity> identities_;
    FileDescriptor joined_;
    uint64_t firstSize_ = 0;
    bool appended_ = false;
};
