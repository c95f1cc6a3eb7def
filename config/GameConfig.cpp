#include "config/GameConfig.h"

#include <wx/filename.h>

namespace {

// Only the last component of a target counts, whichever separator the document used.
wxString LastComponent(const wxString& target)
{
    const size_t separator = target.find_last_of("/\\");
    return separator == wxString::npos ? target : target.substr(separator + 1);
}

std::vector<wxString> TargetsOfType(const std::vector<ActionEntry>& actions, const wxString& type,
                                    const wxString& folder)
{
    std::vector<wxString> paths;
    for (const ActionEntry& action : actions)
        if (action.type.IsSameAs(type, false))
            paths.push_back(wxFileName(folder, LastComponent(action.target)).GetFullPath());
    return paths;
}

} // namespace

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
