#include "platform/ProgramName.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

// The taskbar groups windows by the process's application user model id.
void ProgramName::Set(const wxString& name)
{
    ::SetCurrentProcessExplicitAppUserModelID(name.wc_str());
}

wxString ProgramName::Get()
{
    wchar_t* id = nullptr;
    if (FAILED(::GetCurrentProcessExplicitAppUserModelID(&id)) || !id)
        return wxString();
    const wxString name(id);
    ::CoTaskMemFree(id);
    return name;
}
