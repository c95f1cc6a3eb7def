#pragma once

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

// The processes running on the machine, as the system lists them.
class ProcessTable
{
  public:
    struct Process
    {
        uint32_t id = 0;
        // File name of the process's executable.
        wxString name;
        // Whether the executable of the process could be looked at (the process was opened).
        bool opened = false;
    };

    // source names where the system publishes its processes on systems that have such a
    // folder; tests pass a folder of their own. Empty selects the system's own.
    explicit ProcessTable(const wxString& source = wxString());

    // Every process in ascending order of id; empty when the table cannot be read.
    std::vector<Process> List() const;

    // Whether the process runs the file at path, whatever path it was started by; nothing when
    // that cannot be told (the process is gone or cannot be opened).
    std::optional<bool> RunsFile(const Process& process, const wxString& path) const;

    // The file name part of a path, split at the system's separators.
    static wxString FileNamePart(const wxString& path);

    const wxString& Source() const { return source_; }

  private:
    wxString source_;
};
