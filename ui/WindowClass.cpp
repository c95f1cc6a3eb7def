#include "ui/WindowClass.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/toplevel.h>

#include <glib.h>

#include <dlfcn.h>

#include <string>

namespace {
// GTK's own setter. GTK 3 headers are not part of the build, and GTK derives the class part from
// the program name with its first letter in capitals, which would no longer match the id.
const char* const kSetWindowClass = "gtk_window_set_wmclass";
using SetWindowClassFunction = void (*)(void* window, const char* name, const char* windowClass);
} // namespace

wxString WindowClass::ProgramName()
{
    const gchar* name = g_get_prgname();
    if (name && *name)
        return wxString::FromUTF8(name);
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetName();
}

void WindowClass::Apply(wxTopLevelWindow* window)
{
#ifdef __WXGTK__
    if (!window || !window->GetHandle())
        return;
    const auto setter = reinterpret_cast<SetWindowClassFunction>(dlsym(RTLD_DEFAULT, kSetWindowClass));
    if (!setter)
        return;
    const std::string name = ProgramName().utf8_string();
    setter(window->GetHandle(), name.c_str(), name.c_str());
#else
    (void)window;
#endif
}
