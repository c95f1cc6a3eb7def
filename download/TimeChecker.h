#pragma once

#include <wx/stopwatch.h>

#include <cstdint>
#include <memory>

// Opens at most once per interval; the first opening comes no earlier than one interval
// after construction.
class TimeChecker
{
public:
    explicit TimeChecker(int32_t intervalMs);
    bool Check();

private:
    int32_t interval_;
    std::unique_ptr<wxStopWatch> watch_;
};
