#pragma once

#include "config/ConfigEntries.h"
#include "download/ResumeFile.h"

#include <wx/string.h>

#include <unordered_map>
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
    // For matching every file of a job: FindByUrl walks the list once per URL, which made
    // recording or checking a game of thousands of files take seconds. Keys are lower-cased
    // URLs; each maps to the first file with that URL, as FindByUrl finds it.
    using UrlIndex = std::unordered_map<wxString, size_t>;
    UrlIndex IndexByUrl() const;
    ResumeFile* FindByUrl(const wxString& url, const UrlIndex& index);
    const ResumeFile* FindByUrl(const wxString& url, const UrlIndex& index) const;

    // The record on disk when it fits the configuration, else a fresh one (the reason goes to
    // the debug log). Each file is judged on its own: one shorter than what its record claims
    // starts over alone; a longer one is kept (the worker cuts what the record does not claim).
    // A loaded record gets the configuration's destdir, useTimestamp and sha256 back, since the
    // file does not keep them.
    static ResumerInfo Check(const wxString& path, const std::vector<FileEntry>& configFiles);

    // The file-name part of a URL without query or fragment; empty, with an error logged, when
    // that part is empty, "." or "..", so that no path can leave its folder.
    static wxString FileNameOfUrl(const wxString& url);
    // folder + one separator + name; empty when either part is empty.
    static wxString JoinPath(const wxString& folder, const wxString& name);
};
