#pragma once

#include <wx/string.h>

#include <filesystem>

// A toolkit file name as the system's own file calls take it, for the standard library's
// streams and folder walks and for minizip's open callback.
class NativePath
{
  public:
    static std::filesystem::path Of(const wxString& name);
};
