#pragma once

#include <wx/string.h>

// Starts the programs of a finished installation the way the desktop would: detached, in the
// program's own folder, not waited for. Files that are not programs go to the desktop's
// default application.
class ProgramLauncher
{
  public:
    ProgramLauncher();

    // Starts `path`. When it is a regular file inside `installFolder` and a program, it gets the
    // user's execute bit first (downloaded and extracted files usually have none). True once the
    // program or the opener is running; GetLastError() tells why not otherwise.
    bool Start(const wxString& path, const wxString& installFolder);

    // The command that opens a file with the desktop's default application, given the file as
    // its only argument; a bare name is looked up in the search path.
    void SetOpener(const wxString& command) { opener_ = command; }
    const wxString& GetOpener() const { return opener_; }

    // Why the last Start() failed; empty after a success.
    const wxString& GetLastError() const { return lastError_; }

    // True for an ELF image or a "#!" script: what the system can run directly.
    static bool IsProgram(const wxString& path);
    // Gives a program inside installFolder the user's execute bit when it lacks it; anything
    // else is left as it is. False with `error` set when the bit cannot be set.
    static bool MakeRunnable(const wxString& path, const wxString& installFolder, wxString& error);

  private:
    // Sets lastError_ to the system's error text when it fails.
    bool Spawn(const wxString& program, const wxString& argument, const wxString& folder);

    wxString opener_;
    wxString lastError_;
};
