/*
 * Keeps together what an unfinished download leaves. It covers the resume record at
 * resumeFilePath_, the refetch list whose path derives from it, and the continue shortcut named
 * shortcutName_ plus ".lnk". Every method works on the shared ResumerInfo it was given, which it
 * does not own. MatchRecordToDisk brings the record in line with archives the job itself deleted,
 * and saves only when it changed something.
 */
#include "download/KeptDownload.h"

#include "Pindle/log/logger"
#include "app/Shortcuts.h"
#include "config/GameConfig.h"
#include "download/DownloadItem.h"
#include "download/JobArchive.h"
#include "download/RefetchedArchives.h"
#include "download/ResumerInfo.h"

#include <wx/filefn.h>
#include <wx/filename.h>

namespace {
const wxString kShortcutSuffix = ".lnk";
// Split parts end in ".001", ".002", ...
const size_t kPartDigits = 3;
} // namespace

const char* const KeptDownload::kRecordNotSavedText = "Fail to record resume information";

KeptDownload::KeptDownload(ResumerInfo* resume, const GameConfig* config, const wxString& resumeFilePath,
                           const wxString& shortcutName)
    : resume_(resume), config_(config), resumeFilePath_(resumeFilePath), shortcutName_(shortcutName)
{
}

wxString KeptDownload::RefetchListPath() const
{
    return RefetchedArchives::PathNextTo(resumeFilePath_);
}

wxString KeptDownload::ContinueShortcutPath() const
{
    return ShortcutFilePath(shortcutName_ + kShortcutSuffix);
}

void KeptDownload::TakeCounters(const std::vector<DownloadItem*>& items) const
{
    // The URL index is built once and reused for every item's lookup.
    const ResumerInfo::UrlIndex index = resume_->IndexByUrl();
    for (const DownloadItem* item : items) {
        // Items whose URL is not in the record are left out.
        if (ResumeFile* file = resume_->FindByUrl(item->url, index))
            item->UpdateRecord(*file);
    }
}

void KeptDownload::SaveRecord() const
{
    if (!resume_->Save(resumeFilePath_))
        Logger::WarnLog(kRecordNotSavedText);
}

bool KeptDownload::MakeContinueShortcut(const wxString& arguments) const
{
    return MakeShortcut(shortcutName_ + kShortcutSuffix, arguments, wxString());
}

void KeptDownload::Remove() const
{
    if (wxFileExists(resumeFilePath_))
        wxRemoveFile(resumeFilePath_);
    RefetchedArchives(RefetchListPath()).Remove();
    // Left alone, the shortcut would start a fresh full download.
    const wxString shortcut = ContinueShortcutPath();
    if (wxFileExists(shortcut) && !wxRemoveFile(shortcut))
        Logger::WarnLog("Cleanup : Fail to delete file " + wxFileName(shortcut).GetFullName());
}

void KeptDownload::DeleteFiles(const wxString& installFolder) const
{
    for (const ResumeFile& file : resume_->files) {
        // An empty joined path, or a file no longer there, is passed over.
        const wxString path = ResumerInfo::JoinPath(installFolder, ResumerInfo::FileNameOfUrl(file.url));
        if (path.empty() || !wxFileExists(path))
            continue;
        if (!wxRemoveFile(path))
            Logger::WarnLog("Cleanup : Fail to delete file " + wxFileName(path).GetFullName());
    }
}

void KeptDownload::MatchRecordToDisk() const
{
    // Only archives and their split parts leave the disk on the job's own account.
    const std::vector<wxString> archives = config_->UncompressTargets(resume_->downloadDir);
    // Matches an archive itself or a part of a split one: for "/d/game.001" the prefix is
    // "/d/game.", so "/d/game.004" matches and "/d/game.0041" does not.
    const auto isArchive = [&archives](const wxString& path) {
        for (const wxString& archive : archives) {
            if (path == archive)
                return true;
            const wxString prefix = archive.Left(archive.length() - kPartDigits);
            const wxString digits = path.Mid(prefix.length());
            if (JobArchive::IsSplit(archive) && path.StartsWith(prefix) && digits.length() == kPartDigits &&
                digits.IsNumber())
                return true;
        }
        return false;
    };
    bool changed = false;
    for (ResumeFile& file : resume_->files) {
        // Only a missing archive or part that still has recorded progress is reset; files still on
        // disk and other files keep their entries.
        if (file.path.empty() || wxFileExists(file.path) ||
            (file.downloadedSize == 0 && file.segments.empty()) || !isArchive(file.path))
            continue;
        file.downloadedSize = 0;
        file.segments.clear();
        changed = true;
    }
    // The record is written only when some entry was reset.
    if (changed)
        SaveRecord();
}
