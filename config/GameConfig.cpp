/*
 * Turns action targets of a given type into full paths under a folder, and finds seed entries by
 * type. Both walk the vectors filled by the loader in document order and compare types without
 * regard to case.
 */
#include "config/GameConfig.h"

#include "config/ConfiguredPath.h"

#include <wx/filename.h>

namespace {

std::vector<wxString> TargetsOfType(const std::vector<ActionEntry>& actions, const wxString& type,
                                    const wxString& folder)
{
    // Only the last component of a target counts, whichever separator the document used.
    std::vector<wxString> paths;
    for (const ActionEntry& action : actions)
        if (action.type.IsSameAs(type, false))
            paths.push_back(wxFileName(folder, ConfiguredPath::FileName(action.target)).GetFullPath());
    return paths;
}

} // namespace

// window and installer are allocated here so the loader can dereference them without checking for
// null.
GameConfig::GameConfig() : window(std::make_shared<Window>()), installer(std::make_shared<Installer>()) {}

std::vector<wxString> GameConfig::UncompressTargets(const wxString& folder) const
{
    return TargetsOfType(actions, uncompressTypeName, folder);
}

std::vector<wxString> GameConfig::ExecuteTargets(const wxString& folder) const
{
    return TargetsOfType(actions, executeTypeName, folder);
}

const SeedEntry* GameConfig::FindSeed(const wxString& type) const
{
    for (const SeedEntry& seed : seeds)
        if (seed.type.IsSameAs(type, false))
            return &seed;
    return nullptr;
}
