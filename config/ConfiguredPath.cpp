/*
 * Splits a relative path from a configuration document into components at either separator and
 * rebuilds it under a folder with the system's own separator. Join and FileName both go through
 * Components, so empty components from doubled, leading or trailing separators are dropped
 * everywhere.
 */
#include "config/ConfiguredPath.h"

#include <wx/filefn.h>

namespace {
const wxChar kSeparator = '/';
const wxChar kWindowsSeparator = '\\';
// Either separator is read; the system's own is written.
const wxChar kNativeSeparator = wxFILE_SEP_PATH;
} // namespace

std::vector<wxString> ConfiguredPath::Components(const wxString& relative)
{
    std::vector<wxString> components;
    wxString current;
    for (const wxChar c : relative) {
        // Example: "a\\b//c/" gives {"a", "b", "c"}; the empty pieces between "//" and after the
        // final "/" are skipped.
        if (c == kSeparator || c == kWindowsSeparator) {
            if (!current.empty())
                components.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        components.push_back(current);
    return components;
}

wxString ConfiguredPath::Join(const wxString& folder, const wxString& relative)
{
    wxString joined = folder;
    for (const wxString& component : Components(relative)) {
        // A separator is added only when the folder is non-empty and does not already end in the
        // native one. On a "/" system, "/games/" joined with "x\\y" gives "/games/x/y", and ""
        // joined with "x" gives "x".
        if (!joined.empty() && joined.Last() != kNativeSeparator)
            joined += kNativeSeparator;
        joined += component;
    }
    return joined;
}

wxString ConfiguredPath::FileName(const wxString& relative)
{
    const std::vector<wxString> components = Components(relative);
    return components.empty() ? wxString() : components.back();
}
