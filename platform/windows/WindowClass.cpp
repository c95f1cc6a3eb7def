#include "ui/WindowClass.h"

#include "platform/ProgramName.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

wxString WindowClass::ProgramName()
{
    const wxString name = ::ProgramName::Get();
    if (!name.empty())
        return name;
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetName();
}

// The taskbar groups the windows by the process's application id (set before the toolkit
// started); a window needs nothing of its own.
void WindowClass::Apply(wxTopLevelWindow*) {}
