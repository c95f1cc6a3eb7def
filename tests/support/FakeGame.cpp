/*
 * Stands in for a game profile: only the configuration address carries a value, the install root
 * and language address are empty, and the install steps do nothing.
 */
#include "tests/support/FakeGame.h"

#include <utility>

namespace testsupport {

FakeGame::FakeGame(std::string configUrl) : configUrl_(std::move(configUrl)) {}

wxString FakeGame::GetConfigUrl() const
{
    return configUrl_;
}

wxString FakeGame::GetInstallRoot() const
{
    return wxString();
}

wxString FakeGame::GetLanguageUrl() const
{
    return wxString();
}

void FakeGame::MakeShortcuts(const GameConfig&, const wxString&) {}

void FakeGame::RegisterInstall(const GameConfig&, const wxString&) {}

}  // namespace testsupport
