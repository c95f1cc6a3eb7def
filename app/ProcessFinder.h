#pragma once

#include "platform/ProcessTable.h"

#include <wx/string.h>

#include <cstdint>
#include <vector>

// Tells whether the executable file at a path is running as a process. Lives for one check.
class ProcessFinder
{
  public:
    enum {
        MODE_SKIP_UNOPENED = 1,  // a process whose executable cannot be read does not count
        MODE_COUNT_UNOPENED = 2, // such a process counts as the file running
    };
    enum {
        RESULT_NO_FILE = -1,
        RESULT_NOT_RUNNING = 0,
        RESULT_RUNNING = 1,
    };

    struct ProcessTarget
    {
        wxString name;
        wxString path;
        int32_t state = STATE_UNDECIDED;
        uint32_t processId = 0;
    };
    static const int32_t STATE_UNDECIDED = -2;

    // processTable is where the system publishes its processes (empty: the system's own);
    // tests pass a folder of their own.
    explicit ProcessFinder(const wxString& processTable = wxString());

    // -1 when the file does not exist or the path has no file name, else 0 or 1. The first
    // process with the same executable name (letter case counts) whose executable can be
    // read decides.
    int32_t FindRunning(const wxString& path, int32_t mode);

    // Process id of the running process after a result of 1.
    uint32_t FoundProcessId() const;

  private:
    ProcessTable processTable_;
    int32_t mode_ = MODE_SKIP_UNOPENED;
    std::vector<ProcessTarget> targets_;
};
