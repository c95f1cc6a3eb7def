#pragma once

#include <wx/string.h>

class GameConfig;

// The command line that uninstalls the game: this program, quoted, with its uninstall option.
wxString UninstallCommand();

// The uninstall entry every profile writes under the local-machine root, at the installer
// value "RegRoute". Silent when the key cannot be opened.
void RegisterUninstallEntry(const GameConfig& config, const wxString& installFolder);

// The default install root of every profile, in the user's home folder.
wxString DefaultInstallRoot();

// The first shortcut of every profile: window control "shortcut_name" naming the install
// folder joined with the text of "download_file"; none when the name is empty.
void MakeGameShortcut(const GameConfig& config, const wxString& installFolder);
