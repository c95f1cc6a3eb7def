/*
 * Forwards progress to a TaskbarChannel that Attach opens once. A channel that fails to open is
 * dropped, and every later call then does nothing.
 */
#include "ui/TaskbarGage.h"

#include "ui/LauncherEntryChannel.h"

TaskbarGage::TaskbarGage() : TaskbarGage(std::make_unique<LauncherEntryChannel>()) {}

TaskbarGage::TaskbarGage(std::unique_ptr<TaskbarChannel> channel) : channel_(std::move(channel)) {}

TaskbarGage::~TaskbarGage() = default;

void TaskbarGage::Attach(wxWindow* frame)
{
    frame_ = frame;
    // A null or failing channel leaves the gage inactive for good.
    active_ = channel_ && channel_->Open();
    if (!active_)
        channel_.reset();
}

void TaskbarGage::SetProgress(uint64_t completed, uint64_t total)
{
    // Repeated counts are filtered so that unchanged progress sends no bus traffic.
    if (!active_ || (completed == lastCompleted_ && total == lastTotal_))
        return;
    lastCompleted_ = completed;
    lastTotal_ = total;
    channel_->SendProgress(completed, total);
}

void TaskbarGage::ClearProgress()
{
    if (active_)
        channel_->SendClear();
}
