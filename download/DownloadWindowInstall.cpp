#include "download/DownloadWindowInstall.h"

#include "Pindle/log/logger"
#include "app/Games.h"
#include "config/GameConfig.h"
#include "platform/ProgramLauncher.h"

#include <wx/utils.h>

#include <vector>

void DownloadWindowInstall::Complete(const wxString& installFolder, const wxString& downloadDir) const
{
    if (config_->installer->HasEntries()) {
        profile_->MakeShortcuts(*config_, installFolder);
        profile_->RegisterInstall(*config_, installFolder);
    }
    const std::vector<wxString> programs = config_->ExecuteTargets(downloadDir);
    if (programs.empty())
        wxLaunchDefaultBrowser(downloadDir);
    for (const wxString& program : programs) {
        ProgramLauncher launcher;
        if (!launcher.Start(program, downloadDir))
            Logger::ErrorLog(launcher.GetLastError());
    }
}
