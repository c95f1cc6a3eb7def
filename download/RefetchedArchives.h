#pragma once

#include <wx/string.h>

#include <vector>

// The archives that were found damaged, deleted and fetched again for the current resume record,
// kept in a file beside it. A second damage of one of them is the server's and is not fetched a
// third time.
class RefetchedArchives
{
  public:
    explicit RefetchedArchives(const wxString& path) : path_(path) {}

    // The list's file in the resume record's folder.
    static wxString PathNextTo(const wxString& resumeFilePath);

    // Empty when there is no list.
    std::vector<wxString> Load() const;
    // Writes a temporary file and renames it into place; false when that fails.
    bool Add(const wxString& archive) const;
    void Remove() const;

  private:
    wxString path_;
};
