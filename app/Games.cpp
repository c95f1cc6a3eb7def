/*
 * Maps the numeric profile codes to their game classes and application ids, and supplies the
 * default shortcut and registration lists that an uninstall removes. Create builds each profile
 * with its base URL from the deployment settings. An unknown code gives a null profile and an
 * empty id.
 */
#include "app/Games.h"

#include "app/DeploymentSettings.h"
#include "app/Embrith.h"
#include "app/Quorlan.h"
#include "app/Tessaly.h"
#include "config/GameConfig.h"

namespace {
const int kTessalyCode = 1;
const int kEmbrithCode = 2;
const int kQuorlanCode = 3;
const char* const kApplicationIdPrefix = "brisko-";
} // namespace

// This mirrors MakeGameShortcut with the same empty-name test, so an uninstall looks for no
// shortcut when none was made. For example, the name "Play" gives "Play.lnk".
std::vector<wxString> Games::ShortcutNames(const GameConfig& config) const
{
    const wxString name = config.window->CtrlText("shortcut_name");
    if (name.empty())
        return {};
    return {name + ".lnk"};
}

std::vector<Games::RegisteredKey> Games::RegisteredKeys(const GameConfig& config) const
{
    // This lists only the uninstall entry that RegisterUninstallEntry writes. Profiles that
    // register more keys append theirs to this list.
    return {{RegistryStore::Root::LocalMachine, config.installer->CtrlText("RegRoute")}};
}

std::unique_ptr<Games> Games::Create(int code)
{
    switch (code) {
    case kTessalyCode:
        return std::make_unique<Tessaly>(DeploymentSettings::TessalyBaseUrl());
    case kEmbrithCode:
        return std::make_unique<Embrith>(DeploymentSettings::EmbrithBaseUrl());
    case kQuorlanCode:
        return std::make_unique<Quorlan>(DeploymentSettings::QuorlanBaseUrl());
    default:
        return nullptr;
    }
}

wxString Games::ApplicationId(int code)
{
    switch (code) {
    case kTessalyCode:
        return wxString(kApplicationIdPrefix) + "tessaly";
    case kEmbrithCode:
        return wxString(kApplicationIdPrefix) + "embrith";
    case kQuorlanCode:
        return wxString(kApplicationIdPrefix) + "quorlan";
    default:
        return wxString();
    }
}
