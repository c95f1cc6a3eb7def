#pragma once

#include <wx/string.h>

#include <vector>

class DownloadItem;
class GameConfig;
class ResumerInfo;

// What an unfinished download leaves for the next run: the resume record, the list of archives
// fetched again, the files on disk and the desktop shortcut that continues it. They come and go
// together, so that no shortcut outlives the record it would continue.
class KeptDownload
{
  public:
    // shortcutName: the resume shortcut's name as the configuration gives it, without extension.
    KeptDownload(ResumerInfo* resume, const GameConfig* config, const wxString& resumeFilePath,
                 const wxString& shortcutName);

    // Copies the items' counters into the record. The caller holds whatever guards them.
    void TakeCounters(const std::vector<DownloadItem*>& items) const;
    // Writes the record; a failure is a warning in the log.
    void SaveRecord() const;
    // The shortcut that starts this program again with its own arguments.
    bool MakeContinueShortcut(const wxString& arguments) const;
    // Removes the record, the list of archives fetched again and the continue shortcut.
    void Remove() const;
    // Deletes the downloaded files in installFolder; each failure is a warning in the log.
    void DeleteFiles(const wxString& installFolder) const;
    // Files of the record that are no longer on disk on the job's own account (a damaged archive
    // deleted to be fetched again, archives deleted once extracted) are recorded as not downloaded.
    void MatchRecordToDisk() const;

    wxString RefetchListPath() const;
    wxString ContinueShortcutPath() const;
    static const char* const kRecordNotSavedText;

  private:
    ResumerInfo* resume_;
    const GameConfig* config_;
    wxString resumeFilePath_;
    wxString shortcutName_;
};
