#pragma once

#include <wx/string.h>

class DownloadWindowRecordQueue;
class MultiLang;
class wxWindow;

// The controller's message boxes. Each is a loop of its own: worker records wait for its end,
// and IsAsking tells the controller that one is open.
class DownloadWindowQuestions
{
  public:
    DownloadWindowQuestions(const MultiLang* lang, DownloadWindowRecordQueue& records)
        : lang_(lang), records_(records)
    {
    }
    DownloadWindowQuestions(const DownloadWindowQuestions&) = delete;
    DownloadWindowQuestions& operator=(const DownloadWindowQuestions&) = delete;

    void SetParent(wxWindow* parent) { parent_ = parent; }
    bool IsAsking() const { return asking_ > 0; }

    // The language document's text of key.
    int ShowMessage(const wxString& key, const wxString& caption, long style);
    int ShowBox(const wxString& text, const wxString& caption, long style);
    // The error box of a worker's error key. A resumed run asks whether to keep its record,
    // which may not be able to finish; false when the player chose to discard it.
    bool ShowError(const wxString& text, bool resumedRun);
    // The text of a worker's error key, with an English one where the document has none.
    wxString ErrorText(const wxString& key) const;
    // The kept download's folder cannot be reached: true when the player chooses another
    // folder, false to discard the download.
    bool AskOtherFolder(const wxString& folder);

  private:
    wxString TextOrDefault(const wxString& key, const wxString& english) const;

    const MultiLang* lang_;
    DownloadWindowRecordQueue& records_;
    wxWindow* parent_ = nullptr;
    int asking_ = 0;
};
