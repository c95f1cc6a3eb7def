#pragma once

#include "app/Games.h"

#include <string>

namespace testsupport {

// A game profile for the download worker's tests: its configuration address (the worker's
// connectivity probe) is given, and the installation steps do nothing.
class FakeGame : public Games
{
  public:
    explicit FakeGame(std::string configUrl);
    wxString GetConfigUrl() const override;
    wxString GetInstallRoot() const override;
    wxString GetLanguageUrl() const override;
    void MakeShortcuts(const GameConfig&, const wxString&) override;
    void RegisterInstall(const GameConfig&, const wxString&) override;

  private:
    std::string configUrl_;
};

}  // namespace testsupport
