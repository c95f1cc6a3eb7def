#include "download/Status.h"

Status::Status(uint64_t totalSize, uint64_t totalDone, uint64_t speed, uint64_t fileSize, uint64_t fileDone,
               const wxString& url, const wxString& group)
    : totalSize_(totalSize), totalDone_(totalDone), speed_(speed), fileSize_(fileSize), fileDone_(fileDone),
      url_(url), group_(group)
{
}

int32_t Status::Percent() const
{
    if (totalSize_ == 0)
        return 0;
    return static_cast<int32_t>(static_cast<double>(totalDone_) / static_cast<double>(totalSize_) * 100.0);
}

uint64_t Status::RemainingMs() const
{
    if (totalSize_ == 0 || speed_ == 0)
        return 0;
    const uint64_t kMsPerSecond = 1000;
    return (totalSize_ - totalDone_) * kMsPerSecond / speed_;
}
