#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

class ResumerInfo;

// What the controller asks of the install folder before a download: whether it can be used,
// which files of the game are already in it (and which of them run), and whether the files fit.
class InstallFolder
{
  public:
    enum Problem { FOLDER_OK, FOLDER_EMPTY, FOLDER_NOT_MADE, FOLDER_NOT_WRITABLE };
    enum Space { SPACE_ENOUGH, SPACE_SHORT, SPACE_UNKNOWN };

    InstallFolder(ResumerInfo* record, const wxString& folder) : record_(record), folder_(folder) {}

    // create: a missing folder is made with its parents, and it must be readable and writable.
    Problem Check(bool create) const;
    // Whether neededBytes fit; SPACE_UNKNOWN when the folder cannot be reached at all.
    Space FreeSpaceFor(uint64_t neededBytes) const;

    // The record's files already on disk, each in its own destination folder or this one, and
    // those of them that a running program was started from.
    void FindExisting(std::vector<wxString>& existing, std::vector<wxString>& running) const;
    // Deletes the files; false at the first that cannot be deleted.
    static bool DeleteAll(const std::vector<wxString>& files);
    // The record continues from the files in this folder: their leading data counts as fetched.
    void TakeSizesFromDisk() const;

  private:
    wxString PathOf(const wxString& url) const;

    ResumerInfo* record_;
    wxString folder_;
};
