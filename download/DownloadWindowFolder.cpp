/*
 * Turns the install folder's disk checks into what the player sees. Each refusal is told in a
 * message box drawn from the language tables, and the player's answers decide whether the run goes
 * on. Every method builds its own InstallFolder over the resume record and the folder it is given.
 */
#include "download/DownloadWindowFolder.h"

#include "config/GameConfig.h"
#include "config/MultiLang.h"
#include "download/DownloadWindowQuestions.h"
#include "download/DownloadWindowRecordQueue.h"
#include "download/DownloadWindowView.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <vector>

bool DownloadWindowFolder::Check(const wxString& folder, bool create) const
{
    // Any result not handled below falls to the final false, and no box is shown for it.
    switch (InstallFolder(record_, folder).Check(create)) {
    case InstallFolder::FOLDER_OK:
        return true;
    // An empty name gets the same box as a folder that could not be made. Focus then goes back to
    // the folder field, if there is one, so the player can type a name.
    case InstallFolder::FOLDER_EMPTY:
        questions_.ShowMessage("S_CANNOT_MKDIR", "Error", wxOK | wxICON_EXCLAMATION);
        if (view_.FolderText())
            view_.FolderText()->SetFocus();
        return false;
    case InstallFolder::FOLDER_NOT_MADE:
        questions_.ShowMessage("S_CANNOT_MKDIR", "Error", wxOK | wxICON_EXCLAMATION);
        return false;
    case InstallFolder::FOLDER_NOT_WRITABLE:
        questions_.ShowMessage("S_CANNOT_WRITEDIR", "Error", wxOK | wxICON_EXCLAMATION);
        return false;
    }
    return false;
}

DownloadWindowFolder::Existing DownloadWindowFolder::PrepareExisting(const wxString& folder) const
{
    const InstallFolder install(record_, folder);
    std::vector<wxString> existing;
    std::vector<wxString> running;
    install.FindExisting(existing, running);
    // Nothing is left from an earlier run, so no box is shown.
    if (existing.empty())
        return EXISTING_READY;
    int answer = wxNO;
    // Without installer entries the player chooses: Yes keeps the files, No deletes them and
    // Cancel stops. With entries there is no choice. A running program of the game ends the run;
    // otherwise the answer stays No and the files are deleted. Running programs are checked only
    // in the branch with entries.
    if (!config_->installer->HasEntries()) {
        answer = questions_.ShowMessage("S_RESUME", "Resume", wxYES_NO | wxCANCEL | wxICON_INFORMATION);
    } else if (!running.empty()) {
        wxString text = lang_->GetMessageText("check_running") + "\n";
        for (const wxString& path : running)
            text += "\n" + wxFileName(path).GetFullName();
        questions_.ShowBox(text, "Error", wxOK);
        return EXISTING_GAME_RUNNING;
    }
    // If any file cannot be deleted, the run is cancelled after the box.
    if (answer == wxNO) {
        if (InstallFolder::DeleteAll(existing))
            return EXISTING_READY;
        questions_.ShowMessage("S_CANNOT_REMOVE", "Error", wxOK | wxICON_ERROR);
        return EXISTING_CANCELLED;
    }
    if (answer == wxCANCEL)
        return EXISTING_CANCELLED;
    // On Yes the files stay, and their sizes on disk become the start of the download.
    install.TakeSizesFromDisk();
    return EXISTING_READY;
}

InstallFolder::Space DownloadWindowFolder::CheckRoom(const wxString& folder, uint64_t neededBytes) const
{
    const InstallFolder::Space space = InstallFolder(record_, folder).FreeSpaceFor(neededBytes);
    // Only a short disk gets a box; every other result goes back to the caller silently.
    if (space == InstallFolder::SPACE_SHORT)
        questions_.ShowMessage("E_DISKFULL", "Error", wxOK | wxICON_ERROR);
    return space;
}

bool DownloadWindowFolder::ChooseInstead(wxString& folder) const
{
    // Loops until the player declines to pick another folder or picks one that can be made and
    // written to.
    for (;;) {
        if (!questions_.AskOtherFolder(folder))
            return false;
        wxString chosen = folder;
        {
            // The folder dialog runs its own loop, so this scope marks the queue as nested. Worker
            // records then wait until the window's loop turns again.
            const DownloadWindowRecordQueue::Scope nested(records_);
            // A cancelled dialog leads back to the question.
            if (!view_.ChooseFolder(config_->installer.get(), chosen))
                continue;
        }
        // An unusable choice is refused without a box and the question is asked again. The folder
        // keeps its old value until a usable one is found.
        if (InstallFolder(record_, chosen).Check(true) != InstallFolder::FOLDER_OK)
            continue;
        folder = chosen;
        return true;
    }
}
