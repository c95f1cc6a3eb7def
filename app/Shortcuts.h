#pragma once

#include <wx/string.h>

// Writes a desktop shortcut named `name` (a ".lnk" ending becomes the desktop's entry
// extension) that starts `target` with `arguments`, or this program when the target is
// empty. An existing shortcut of that name is replaced. True when the file was written;
// failures are logged. A target inside installFolder that is a program gets its execute bit,
// which the desktop needs to start it.
bool MakeShortcut(const wxString& name, const wxString& arguments, const wxString& target,
                  const wxString& installFolder = wxString());

// The shortcut file MakeShortcut writes for `name`.
wxString ShortcutFilePath(const wxString& name);

// base + one separator + relative, whatever separators either side brings.
wxString JoinPath(const wxString& base, const wxString& relative);
