/*
 * Collects what an install wrote and turns it into an InstallManifest. NoteArchives must run
 * before the extraction deletes the archives, because it reads their part lists and sizes from
 * disk. The extraction then adds what it writes to the shared ExtractedEntries, and Build combines
 * the record, the noted archives and those entries. Every path goes through RelativePath, so
 * anything outside the install folder is logged and left out.
 */
#include "download/InstallRecorder.h"

#include "Pindle/log/logger"
#include "download/ExtractedEntries.h"
#include "download/JobArchive.h"
#include "download/ResumerInfo.h"

#include <wx/filename.h>

#include <algorithm>
#include <exception>
#include <map>

namespace {
const wxChar kSeparator = '/';
// The system's own, which the install's paths are joined with (Windows: "\\").
const wxChar kNativeSeparator = wxFILE_SEP_PATH;
const char* const kOutsideText = "Not recorded in the install manifest, outside the install folder : ";

// A file that cannot be sized counts as 0 bytes instead of causing an error.
uint64_t SizeOnDisk(const wxString& path)
{
    const wxULongLong size = wxFileName::GetSize(path);
    return size == wxInvalidSize ? 0 : size.GetValue();
}
} // namespace

InstallRecorder::InstallRecorder() : entries_(std::make_shared<ExtractedEntries>()) {}

wxString InstallRecorder::RelativePath(const wxString& folder, const wxString& nativePath)
{
    // Compared, and recorded, with "/" only: on Windows either separator may stand in a path,
    // and neither is a character of a name.
    wxString base = folder;
    wxString path = nativePath;
    // Only on systems whose native separator is not "/".
    if (kNativeSeparator != kSeparator) {
        base.Replace(wxString(kNativeSeparator), wxString(kSeparator));
        path.Replace(wxString(kNativeSeparator), wxString(kSeparator));
    }
    // Trailing separators are dropped but a lone "/" is kept, so the prefix is "/" for the root
    // and "folder/" otherwise. For example, "/games/x/" and "/games/x/a/b" give "a/b".
    while (base.length() > 1 && base.Last() == kSeparator)
        base.RemoveLast();
    const wxString prefix = base == wxString(kSeparator) ? base : base + kSeparator;
    // The separator added to the prefix makes "/games/xy/a" count as outside "/games/x".
    if (!path.StartsWith(prefix))
        return wxString();
    const wxString relative = path.Mid(prefix.length());
    // The rest must still pass IsContainedPath, so "/games/x/../y" gives an empty result.
    return InstallManifest::IsContainedPath(relative) ? relative : wxString();
}

void InstallRecorder::NoteArchives(const ResumerInfo& record, const std::vector<wxString>& archives)
{
    archives_.clear();
    for (const wxString& path : archives) {
        NotedArchive noted;
        noted.path = path;
        try {
            // JobArchive lists the archive and its further parts. If that throws, the archive is
            // noted as its only file.
            noted.files = JobArchive(path).Files();
        } catch (const std::exception&) {
            // The extraction reports what is wrong with its parts.
            noted.files = {path};
        }
        for (const wxString& file : noted.files) {
            InstallManifest::Part part;
            // The URL is taken from the record's file whose path equals the part. It stays empty
            // when none matches, and the last match wins when several do.
            for (const ResumeFile& downloaded : record.files)
                if (downloaded.path == file)
                    part.url = downloaded.url;
            part.size = SizeOnDisk(file);
            noted.archive.size += part.size;
            noted.archive.parts.push_back(part);
        }
        noted.archive.url = noted.archive.parts.front().url;
        archives_.push_back(noted);
    }
}

InstallManifest InstallRecorder::Build(const ResumerInfo& record, const wxString& installFolder) const
{
    InstallManifest manifest;
    manifest.installFolder = installFolder;
    for (const ResumeFile& file : record.files) {
        if (file.path.empty())
            continue;
        // Archives and their parts are left out of files; they appear only under archives.
        const bool ofArchive =
            std::any_of(archives_.begin(), archives_.end(), [&file](const NotedArchive& noted) {
                return std::find(noted.files.begin(), noted.files.end(), file.path) != noted.files.end();
            });
        // Files that are no longer on disk are left out, so the manifest lists only what remains.
        if (ofArchive || !wxFileName::FileExists(file.path))
            continue;
        const wxString relative = RelativePath(installFolder, file.path);
        if (relative.empty()) {
            Logger::ErrorLog(kOutsideText + file.path);
            continue;
        }
        manifest.files.push_back({relative, file.url, SizeOnDisk(file.path), file.sha256});
    }

    // An entry written again by a later archive is that archive's.
    std::map<wxString, size_t> lastWriter;
    // A single snapshot is used, in which an entry's index is its place in the order of writing.
    const std::vector<ExtractedEntries::Entry> entries = entries_->Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        lastWriter[entries[i].path] = i;
    for (const NotedArchive& noted : archives_) {
        InstallManifest::Archive archive = noted.archive;
        for (size_t i = 0; i < entries.size(); ++i) {
            const ExtractedEntries::Entry& entry = entries[i];
            // An entry is kept only under its own archive and only at its last write, so a path
            // written by two archives is recorded once, under the later one.
            if (entry.archive != noted.path || lastWriter[entry.path] != i)
                continue;
            const wxString relative = RelativePath(installFolder, entry.path);
            if (relative.empty()) {
                Logger::ErrorLog(kOutsideText + entry.path);
                continue;
            }
            archive.entries.push_back({relative, entry.size, entry.crc32, entry.link});
        }
        manifest.archives.push_back(archive);
    }
    return manifest;
}
