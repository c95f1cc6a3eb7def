#include "download/Status.h"

#include <limits>

Status::Status(uint64_t totalSize, uint64_t totalDone, uint64_t speed, uint64_t fileSize, uint64_t fileDone,
               const wxString& url, const wxString& group)
    : totalSize_(totalSize), totalDone_(totalDone), speed_(speed), fileSize_(fileSize), fileDone_(fileDone),
      url_(url), group_(group)
{
}

int32_t Status::Percent() const
{
    return PercentOf(totalDone_, totalSize_);
}

int32_t Status::PercentOf(uint64_t done, uint64_t total)
{
    if (total == 0)
        return 0;
    const double kWhole = 100.0;
    const double percent = static_cast<double>(done) / static_cast<double>(total) * kWhole;
    // Converting a double beyond the int range is undefined; an overrun that large shows the maximum.
    const double kLargest = static_cast<double>(std::numeric_limits<int32_t>::max());
    return percent >= kLargest ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(percent);
}

uint64_t Status::RemainingMs() const
{
    // Nothing remains once the total is reached; the subtraction would wrap to ages otherwise.
    if (totalSize_ == 0 || speed_ == 0 || totalDone_ >= totalSize_)
        return 0;
    const uint64_t kMsPerSecond = 1000;
    return (totalSize_ - totalDone_) * kMsPerSecond / speed_;
}
