#pragma once

#include <wx/string.h>

#include <vector>

class InstallManifest;

// Removes the files an install wrote, as its manifest lists them, and nothing the player added.
// A symbolic link is never followed: a path that leads through one is passed over, and a link
// the manifest names is removed as a link.
class InstallRemoval
{
  public:
    // Whether files may be removed from `folder`: the folder recorded at install time, absolute,
    // a folder and not a link to one, and neither "/" nor the home folder nor above it.
    static bool IsRemovable(const wxString& folder, const wxString& recorded, const wxString& home);

    // Removes every file and entry of the manifest below its install folder, then the folders
    // left empty (the install folder too). Returns what is left there, relative to the folder,
    // in sorted order.
    static std::vector<wxString> RemoveFiles(const InstallManifest& manifest);
};
