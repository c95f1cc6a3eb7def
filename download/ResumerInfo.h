#pragma once

#include "config/ConfigEntries.h"
#include "download/ResumeFile.h"

#include <wx/string.h>

#include <vector>

// The download's memory across runs, kept in "resumer.xml" in the work folder.
class ResumerInfo
{
  public:
    bool valid = false; // loaded from disk and consistent with the configuration
    wxString downloadDir;
    std::vector<ResumeFile> files; // in the configuration's order

    // A fresh record: one file per configuration file, nothing downloaded, not valid.
    static ResumerInfo FromConfig(const std::vector<FileEntry>& configFiles);

    // Throws std::runtime_error ("Erro on load resumer " + reason).
    static ResumerInfo Load(const wxString& path);
    // Writes a temporary file beside path and renames it into place, so a crash never leaves
    // half a record. False when anything fails; an existing record is then left as it was.
    bool Save(const wxString& path) const;

    // Sets the folder and recomputes every file's path.
    void SetDownloadDir(const wxString& dir);

    ResumeFile* FindByUrl(const wxString& url);
    const ResumeFile* FindByUrl(const wxString& url) const;

    // The record on disk when it fits the configuration and the files on disk, else a fresh
    // one (the reason goes to the debug log). A loaded record gets the configuration's
    // destdir, useTimestamp and sha256 back, since the file does not keep them.
    static ResumerInfo Check(const wxString& path, const std::vector<FileEntry>& configFiles);

    // The file-name part of a URL without query or fragment; empty, with an error logged, when
    // that part is empty, "." or "..", so that no path can leave its folder.
    static wxString FileNameOfUrl(const wxString& url);
    // folder + one separator + name; empty when either part is empty.
    static wxString JoinPath(const wxString& folder, const wxString& name);
};
