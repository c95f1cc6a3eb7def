#pragma once

#include <wx/strconv.h>
#include <wx/string.h>

#include <cstddef>
#include <vector>

// The name of a zip entry: decoded from its bytes and split into the components below the
// archive's folder.
class EntryName
{
  public:
    // The Info-ZIP Unicode path field when it matches the name, else the name as UTF-8 when it
    // is valid UTF-8, else in the legacy code page.
    static wxString Decode(const char* name, size_t nameLength, const char* extra, size_t extraSize,
                           const wxMBConv& legacy);

    // False when the name could reach outside the folder (absolute, drive letter, "..", embedded
    // NUL). "\" counts as a separator.
    static bool Split(wxString name, std::vector<wxString>* components, bool* endsInSeparator);
};
