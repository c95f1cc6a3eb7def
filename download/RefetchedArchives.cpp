/*
 * Keeps a list of archive paths in one UTF-8 file, one path per line. Add reads the whole list
 * through Load and appends the archive only when it is not already there. It then rewrites the
 * file through a temporary copy that is replaced into place. Remove deletes the file.
 */
#include "download/RefetchedArchives.h"

#include "platform/PositionalFile.h"

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>

#include <algorithm>

namespace {

const char* const kFileName = "refetched.txt";
const char* const kTemporarySuffix = ".tmp";
const char kLineEnd = '\n';

} // namespace

wxString RefetchedArchives::PathNextTo(const wxString& resumeFilePath)
{
    wxFileName name(resumeFilePath);
    name.SetFullName(kFileName);
    return name.GetFullPath();
}

std::vector<wxString> RefetchedArchives::Load() const
{
    std::vector<wxString> archives;
    wxFFile file;
    wxString text;
    if (!wxFileExists(path_) || !file.Open(path_, "rb") || !file.ReadAll(&text, wxConvUTF8))
        return archives;
    // wxTOKEN_STRTOK drops empty tokens, so blank lines and the final newline add no empty
    // entries.
    wxStringTokenizer lines(text, wxString(kLineEnd), wxTOKEN_STRTOK);
    while (lines.HasMoreTokens())
        archives.push_back(lines.GetNextToken());
    return archives;
}

bool RefetchedArchives::Add(const wxString& archive) const
{
    std::vector<wxString> archives = Load();
    // The match is exact and case-sensitive.
    if (std::find(archives.begin(), archives.end(), archive) == archives.end())
        archives.push_back(archive);
    wxString text;
    for (const wxString& path : archives)
        text += path + kLineEnd;
    const wxString temporary = path_ + kTemporarySuffix;
    {
        wxFFile file;
        if (!file.Open(temporary, "wb") || !file.Write(text, wxConvUTF8) || !file.Close())
            return false;
    }
    return PositionalFile::Replace(temporary, path_);
}

void RefetchedArchives::Remove() const
{
    if (wxFileExists(path_))
        wxRemoveFile(path_);
}
