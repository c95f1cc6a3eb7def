#include "platform/NativePath.h"

// The bytes the toolkit's own file calls use, unchanged.
std::filesystem::path NativePath::Of(const wxString& name)
{
    return std::filesystem::path(static_cast<const char*>(name.fn_str()));
}
