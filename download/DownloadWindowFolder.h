#pragma once

#include "download/InstallFolder.h"

#include <wx/string.h>

#include <cstdint>

class DownloadWindowQuestions;
class DownloadWindowRecordQueue;
class DownloadWindowView;
class GameConfig;
class MultiLang;
class ResumerInfo;

// The player's side of the install folder's checks before a job starts (InstallFolder asks the
// disk): each refusal is told in its box, and what the player answers decides how it goes on.
class DownloadWindowFolder
{
  public:
    enum Existing { EXISTING_READY, EXISTING_CANCELLED, EXISTING_GAME_RUNNING };

    DownloadWindowFolder(ResumerInfo* record, const GameConfig* config, const MultiLang* lang,
                         DownloadWindowQuestions& questions, DownloadWindowView& view, DownloadWindowRecordQueue& records)
        : record_(record), config_(config), lang_(lang), questions_(questions), view_(view), records_(records)
    {
    }
    DownloadWindowFolder(const DownloadWindowFolder&) = delete;
    DownloadWindowFolder& operator=(const DownloadWindowFolder&) = delete;

    // create: a missing folder is made. False after the box that says why it cannot be used.
    bool Check(const wxString& folder, bool create) const;
    // The game's files an earlier run left in the folder: kept as the start of this download or
    // deleted, as the player answers. EXISTING_GAME_RUNNING: one of them belongs to a program
    // still running, which the box named; the run cannot go on.
    Existing PrepareExisting(const wxString& folder) const;
    // Whether neededBytes fit in the folder's disk; a short one is told in its box.
    InstallFolder::Space CheckRoom(const wxString& folder, uint64_t neededBytes) const;
    // A kept download's folder cannot be reached: the player picks another one that can be
    // used (true, folder set), or gives the download up (false).
    bool ChooseInstead(wxString& folder) const;

  private:
    ResumerInfo* record_;
    const GameConfig* config_;
    const MultiLang* lang_;
    DownloadWindowQuestions& questions_;
    DownloadWindowView& view_;
    DownloadWindowRecordQueue& records_;
};
