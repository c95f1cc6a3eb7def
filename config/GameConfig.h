#pragma once

#include "config/ConfigEntries.h"
#include "config/Installer.h"
#include "config/Window.h"

#include <memory>
#include <vector>

// The parsed game configuration document; read-only after start-up.
class GameConfig
{
public:
    GameConfig();

    const wxString uncompressTypeName = "uncompress";
    const wxString executeTypeName = "execute";

    std::shared_ptr<Window> window;
    std::shared_ptr<Installer> installer;
    std::vector<FileEntry> files;
    std::vector<ActionEntry> actions;
    std::vector<SeedEntry> seeds;
    PatchInfo patch;
    ThrowInterval throwInterval;

    // Folder joined with the last path component of each matching action target, in order.
    std::vector<wxString> UncompressTargets(const wxString& folder) const;
    std::vector<wxString> ExecuteTargets(const wxString& folder) const;
    // First seed entry whose type matches without regard to case, or nullptr.
    const SeedEntry* FindSeed(const wxString& type) const;
};
