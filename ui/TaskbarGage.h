#pragma once

#include "ui/TaskbarChannel.h"

#include <cstdint>
#include <memory>

class wxWindow;

// Mirrors download and extraction progress on the window's taskbar button.
class TaskbarGage
{
  public:
    // Sends over the session bus's launcher-entry signal.
    TaskbarGage();
    // Sends through the given channel (none: stays inactive).
    explicit TaskbarGage(std::unique_ptr<TaskbarChannel> channel);
    ~TaskbarGage();
    TaskbarGage(const TaskbarGage&) = delete;
    TaskbarGage& operator=(const TaskbarGage&) = delete;

    // Call once on the GUI thread after the frame exists; without a usable channel every later call
    // does nothing.
    void Attach(wxWindow* frame);
    // Skipped when both counts equal the last ones sent (so two zeros never send).
    void SetProgress(uint64_t completed, uint64_t total);
    void ClearProgress();

    bool IsActive() const { return active_; }
    wxWindow* GetFrame() const { return frame_; }

  private:
    uint64_t lastCompleted_ = 0;
    uint64_t lastTotal_ = 0;
    wxWindow* frame_ = nullptr;
    std::unique_ptr<TaskbarChannel> channel_;
    bool active_ = false;
};
