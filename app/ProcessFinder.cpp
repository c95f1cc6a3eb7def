/*
 * Decides whether a file is running. It scans the process table for processes with the same file
 * name and asks the table whether each one runs that exact path. Each call resets the mode and the
 * target list, so FoundProcessId reflects only the latest FindRunning.
 */
#include "app/ProcessFinder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

ProcessFinder::ProcessFinder(const wxString& processTable) : processTable_(processTable) {}

int32_t ProcessFinder::FindRunning(const wxString& path, int32_t mode)
{
    mode_ = mode;
    targets_.clear();
    ProcessTarget target;
    target.path = path;
    target.name = ProcessTable::FileNamePart(path);
    targets_.push_back(target);

    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::u8path(path.utf8_string()), error) || target.name.empty())
        return RESULT_NO_FILE;

    // The scan stops as soon as no target is undecided. The first matching process that settles
    // the answer wins.
    for (const ProcessTable::Process& process : processTable_.List()) {
        const bool undecided = std::any_of(targets_.begin(), targets_.end(),
                                           [](const ProcessTarget& t) { return t.state == STATE_UNDECIDED; });
        if (!undecided)
            break;
        for (ProcessTarget& candidate : targets_) {
            if (candidate.state != STATE_UNDECIDED || candidate.name != process.name)
                continue;
            if (process.opened) {
                const std::optional<bool> same = processTable_.RunsFile(process, candidate.path);
                // An empty answer leaves the target undecided, so a later process of the same name
                // can still decide.
                if (same)
                    candidate.state = *same ? RESULT_RUNNING : RESULT_NOT_RUNNING;
            } else if (mode_ == MODE_COUNT_UNOPENED) {
                candidate.state = RESULT_RUNNING;
            }
            if (candidate.state == RESULT_RUNNING)
                candidate.processId = process.id;
        }
    }
    const int32_t state = targets_.front().state;
    // When no process of that name settled the answer, the file counts as not running.
    return state == STATE_UNDECIDED ? RESULT_NOT_RUNNING : state;
}

uint32_t ProcessFinder::FoundProcessId() const
{
    return targets_.empty() ? 0 : targets_.front().processId;
}
