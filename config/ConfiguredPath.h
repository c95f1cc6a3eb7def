#pragma once

#include <wx/string.h>

#include <vector>

// A relative path as a configuration document writes it: documents written for Windows
// separate folders with "\", others with "/", some mix both. Every place that joins such a
// path to a folder goes through here.
class ConfiguredPath
{
  public:
    // The non-empty components, split at "/" and "\".
    static std::vector<wxString> Components(const wxString& relative);
    // The folder, one "/" and the components joined by "/"; the folder alone when the path has
    // no component.
    static wxString Join(const wxString& folder, const wxString& relative);
    // The last component; empty when there is none.
    static wxString FileName(const wxString& relative);
};
