#pragma once

#include "download/InstallManifest.h"
#include "download/InstallVerifier.h"

#include <wx/string.h>

#include <memory>
#include <vector>

class ColorGage;
class GameConfig;
class ImageLabel;
class MultiLang;
class ResumerInfo;

// The window's side of verifying and repairing an install: what the manifest lists is checked
// aside on every core while the window's loop turns and the gauge shows the bytes checked; then
// the record of the download is narrowed to the files to fetch again (a wrong plain file, the
// archives that hold a wrong or missing entry) and the extraction to the wrong entries.
// A game installed without a manifest is checked against the configuration's SHA-256 values.
class DownloadWindowRepair
{
  public:
    DownloadWindowRepair(const GameConfig* config, ResumerInfo* record, const wxString& manifestPath);
    ~DownloadWindowRepair();
    DownloadWindowRepair(const DownloadWindowRepair&) = delete;
    DownloadWindowRepair& operator=(const DownloadWindowRepair&) = delete;

    // What to check, in the manifest's folder, else in `folder`; false when there is nothing.
    bool Load(const wxString& folder);
    // Returns once every file was checked (true) or Stop ended the check (false). The label
    // shows `text`; the gauge and its text (progressTemplate) the bytes checked. Either may be null.
    bool Verify(ColorGage* gauge, const wxString& progressTemplate, ImageLabel* label, const wxString& text);
    void Stop();

    // After Verify: deletes the wrong plain files and narrows the record to what is fetched
    // again; false when nothing is.
    bool PrepareRefetch();
    // The archives to extract again (their first parts) and the entries to write, full paths.
    const std::vector<wxString>& Archives() const { return archives_; }
    const std::vector<wxString>& Entries() const { return entries_; }

    // "game verified: N files checked, M repaired" in the player's language.
    wxString Summary(const MultiLang* lang) const;

    const wxString& Folder() const { return folder_; }
    size_t Checked() const { return items_.size(); }
    // The wrong files that are fetched again: one the configuration no longer names is not.
    size_t Repaired() const { return repaired_; }

  private:
    wxString InFolder(const wxString& relative) const;
    void LoadFromConfig();

    const GameConfig* config_;
    ResumerInfo* record_;
    wxString manifestPath_;
    InstallManifest manifest_;
    wxString folder_;
    std::vector<InstallVerifier::Item> items_;
    // For each item: the manifest's plain file, or the archive of the entry.
    struct Source
    {
        bool plain = true;
        size_t index = 0;
        wxString url; // of a plain file
    };
    std::vector<Source> sources_;
    std::unique_ptr<InstallVerifier> verifier_;
    std::vector<size_t> wrong_;
    size_t repaired_ = 0;
    std::vector<wxString> archives_;
    std::vector<wxString> entries_;
};
