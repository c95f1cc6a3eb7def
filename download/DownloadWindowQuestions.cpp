/*
 * Shows the download window's message boxes in the player's language and holds back worker records
 * while one is open. Each box runs under a Scope of the record queue, with asking_ raised; both
 * are undone once its modal loop returns. Records that arrive meanwhile therefore wait, and
 * IsAsking reports true. Texts missing from the language document fall back to fixed English
 * wording through TextOrDefault.
 */
#include "download/DownloadWindowQuestions.h"

#include "config/MultiLang.h"
#include "download/DownloadWindowRecordQueue.h"
#include "download/UncompressThread.h"

#include <wx/msgdlg.h>

namespace {
// The error box of a damaged archive, for language documents without the text.
const char kDamagedArchiveEnglish[] = "A downloaded archive was damaged and has been deleted. Start the "
                                      "downloader again to download it once more.";
// The choices when a kept download's folder cannot be reached, for documents without them.
const char kOtherFolderKey[] = "S_OTHER_FOLDER";
const char kOtherFolderEnglish[] = "Choose another folder";
const char kDiscardKey[] = "S_DISCARD_DOWNLOAD";
const char kDiscardEnglish[] = "Discard the download";
} // namespace

int DownloadWindowQuestions::ShowMessage(const wxString& key, const wxString& caption, long style)
{
    return ShowBox(lang_->GetMessageText(key), caption, style);
}

int DownloadWindowQuestions::ShowBox(const wxString& text, const wxString& caption, long style)
{
    // The Scope outlives the box; when it ends, waiting records may be scheduled for replay.
    const DownloadWindowRecordQueue::Scope nested(records_);
    // asking_ is a counter rather than a flag, so nested boxes keep IsAsking true until the
    // outermost one closes.
    ++asking_;
    const int answer = wxMessageBox(text, caption, style, parent_);
    --asking_;
    return answer;
}

bool DownloadWindowQuestions::ShowError(const wxString& text, bool resumedRun)
{
    // On a fresh run there is no record to keep: the box offers OK only and the result is always
    // true.
    if (!resumedRun) {
        ShowBox(text, "Error", wxOK | wxICON_INFORMATION);
        return true;
    }
    const wxString question = text + "\n\n" + lang_->GetMessageText("S_ARE_YOU_SURE_MESSAGE");
    // Any answer other than wxNO counts as keeping the record.
    return ShowBox(question, "Error", wxYES_NO | wxICON_INFORMATION) != wxNO;
}

wxString DownloadWindowQuestions::ErrorText(const wxString& key) const
{
    // Only the damaged-archive key has an English fallback; every other key is taken from the
    // document as it stands.
    return key == UncompressThread::kDamagedKey ? TextOrDefault(key, kDamagedArchiveEnglish)
                                                : lang_->GetMessageText(key);
}

bool DownloadWindowQuestions::AskOtherFolder(const wxString& folder)
{
    wxMessageDialog box(parent_, lang_->GetMessageText("S_CANNOT_WRITEDIR") + "\n\n" + folder, "Error",
                        wxYES_NO | wxICON_EXCLAMATION);
    // Yes is relabelled as choosing another folder and No as discarding, which matches the meaning
    // of the return value below.
    box.SetYesNoLabels(TextOrDefault(kOtherFolderKey, kOtherFolderEnglish),
                       TextOrDefault(kDiscardKey, kDiscardEnglish));
    // Here the Scope covers only ShowModal, not the building of the dialog.
    const DownloadWindowRecordQueue::Scope nested(records_);
    ++asking_;
    const int answer = box.ShowModal();
    --asking_;
    return answer == wxID_YES;
}

wxString DownloadWindowQuestions::TextOrDefault(const wxString& key, const wxString& english) const
{
    return lang_->HasMessage(key) ? lang_->GetMessageText(key) : english;
}
