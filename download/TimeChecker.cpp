/*
 * Rate-limits periodic work: Check returns true once the interval has passed, then starts timing
 * again from zero.
 */
#include "download/TimeChecker.h"

TimeChecker::TimeChecker(int32_t intervalMs) : interval_(intervalMs), watch_(std::make_unique<wxStopWatch>())
{
}

bool TimeChecker::Check()
{
    if (watch_->Time() < interval_)
        return false;
    watch_ = std::make_unique<wxStopWatch>();
    watch_->Start(0);
    return true;
}
