#include "platform/NativePath.h"

// UTF-16, as the wide Win32 calls take it: a narrow name would pass through the ANSI code page
// and lose every character outside it.
std::filesystem::path NativePath::Of(const wxString& name)
{
    return std::filesystem::path(name.ToStdWstring());
}
