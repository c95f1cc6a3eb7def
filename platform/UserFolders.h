#pragma once

#include <wx/string.h>

#include <vector>

// The user's standard folders, looked up the way the desktop does (XDG base directories and
// user-dirs). Folders come back without a trailing separator; empty when they cannot be found.
class UserFolders
{
public:
    // $HOME, else the account's home folder from the user database.
    static wxString HomeFolder();
    // $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share.
    static wxString DataHome();
    // $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
    static wxString ConfigHome();
    // Where the user's application menu keeps its entries: <data home>/applications.
    static wxString MenuFolder();
    // The absolute folders of $XDG_DATA_DIRS, else /usr/local/share and /usr/share.
    static std::vector<wxString> DataDirs();
    // XDG_DESKTOP_DIR from <config>/user-dirs.dirs, else <home>/Desktop.
    static wxString DesktopFolder();
    // Where programs are installed for every user: <home>/Games here.
    static wxString ProgramsFolder();
    // Full path of the running executable.
    static wxString ExecutablePath();
    // The running executable's file name without folder and extension.
    static wxString ExecutableName();
};
