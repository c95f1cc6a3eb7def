/*
 * Answers the controller's questions about one install folder before a download, using the resume
 * record it was given: whether the folder is usable, which of the record's files are already on
 * disk, and how much of each counts as fetched. Paths are built from the record's URLs through
 * ResumerInfo's file-name rules, so a file on disk is found only under that name.
 */
#include "download/InstallFolder.h"

#include "app/ProcessFinder.h"
#include "download/DownloadThread.h"
#include "download/ResumerInfo.h"
#include "platform/PositionalFile.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

// Without create, only an empty name is refused. With create, a missing folder is made first and
// then tested for reading and writing, so FOLDER_NOT_WRITABLE can follow a successful creation.
InstallFolder::Problem InstallFolder::Check(bool create) const
{
    if (folder_.empty())
        return FOLDER_EMPTY;
    if (!create)
        return FOLDER_OK;
    if (!wxDirExists(folder_) && !wxFileName::Mkdir(folder_, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return FOLDER_NOT_MADE;
    if (!wxIsReadable(folder_) || !wxIsWritable(folder_))
        return FOLDER_NOT_WRITABLE;
    return FOLDER_OK;
}

InstallFolder::Space InstallFolder::FreeSpaceFor(uint64_t neededBytes) const
{
    wxLongLong freeBytes;
    if (!wxGetDiskSpace(folder_, nullptr, &freeBytes))
        return SPACE_UNKNOWN;
    // Equal counts as short: needing 100 bytes with exactly 100 free gives SPACE_SHORT.
    return neededBytes >= static_cast<uint64_t>(freeBytes.GetValue()) ? SPACE_SHORT : SPACE_ENOUGH;
}

wxString InstallFolder::PathOf(const wxString& url) const
{
    return ResumerInfo::JoinPath(folder_, ResumerInfo::FileNameOfUrl(url));
}

void InstallFolder::FindExisting(std::vector<wxString>& existing, std::vector<wxString>& running) const
{
    for (const ResumeFile& file : record_->files) {
        // A file that names its own destination folder is looked for there, and in this folder
        // otherwise.
        const wxString folder = file.destdir.empty() ? folder_ : file.destdir;
        const wxString path = ResumerInfo::JoinPath(folder, ResumerInfo::FileNameOfUrl(file.url));
        if (path.empty() || !wxFileExists(path))
            continue;
        existing.push_back(path);
        // Only files that exist are checked for a running program, and a running one is listed in
        // both vectors.
        if (ProcessFinder().FindRunning(path, ProcessFinder::MODE_SKIP_UNOPENED) ==
            ProcessFinder::RESULT_RUNNING)
            running.push_back(path);
    }
}

bool InstallFolder::DeleteAll(const std::vector<wxString>& files)
{
    // Stops at the first failure: files before it are already gone and those after it stay.
    for (const wxString& path : files)
        if (!wxRemoveFile(path))
            return false;
    return true;
}

void InstallFolder::TakeSizesFromDisk() const
{
    for (ResumeFile& file : record_->files) {
        const wxString path = PathOf(file.url);
        if (path.empty() || !wxFileExists(path))
            continue;
        // A file written over several connections may hold holes that read as zeros: only its
        // leading data counts, or nothing when the system cannot tell.
        const auto length = static_cast<uint64_t>(wxFileName::GetSize(path).GetValue());
        // Below the segment threshold the whole length counts; from the threshold on, only the
        // leading data that PositionalFile reports.
        const int64_t data = length < DownloadThread::kSegmentThreshold ? static_cast<int64_t>(length)
                                                                        : PositionalFile::DataPrefix(path);
        // A zero or negative answer counts as nothing fetched.
        file.downloadedSize = data > 0 ? static_cast<uint64_t>(data) : 0;
        // Segment progress is dropped, so the download continues from downloadedSize alone.
        file.segments.clear();
    }
}
