#include "platform/ProgramName.h"

#include <glib.h>

// GLib's program name: GTK names the windows' class after it (and the application id on
// Wayland).
void ProgramName::Set(const wxString& name)
{
    g_set_prgname(name.utf8_str());
}

wxString ProgramName::Get()
{
    const gchar* name = g_get_prgname();
    return name ? wxString::FromUTF8(name) : wxString();
}
