#pragma once

#include "download/InstallManifest.h"

#include <wx/string.h>

#include <memory>
#include <vector>

class ExtractedEntries;
class ResumerInfo;

// Gathers what an install writes, for its manifest: the downloaded archives and their parts
// while they are still on disk, the entries the extraction writes, and at the end the files
// kept as downloaded.
class InstallRecorder
{
  public:
    InstallRecorder();

    // Before the extraction, which deletes the archives: their parts, URLs and sizes.
    void NoteArchives(const ResumerInfo& record, const std::vector<wxString>& archives);
    // Where the extraction adds what it writes.
    const std::shared_ptr<ExtractedEntries>& Entries() const { return entries_; }

    // The manifest of the completed install: the record's files that are no archive nor part
    // of one, as they are on disk now, and every extracted entry below its archive. Files and
    // entries outside the install folder are left out (with a log record): nothing may lead
    // a removal there.
    InstallManifest Build(const ResumerInfo& record, const wxString& installFolder) const;

    // `path` relative to `folder`, with "/" between its parts; empty when it is not inside.
    static wxString RelativePath(const wxString& folder, const wxString& path);

  private:
    struct NotedArchive
    {
        wxString path;
        std::vector<wxString> files; // the archive and its further parts
        InstallManifest::Archive archive;
    };
    std::vector<NotedArchive> archives_;
    std::shared_ptr<ExtractedEntries> entries_;
};
