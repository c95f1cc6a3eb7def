#pragma once

#include <cstdint>

// Where TaskbarGage sends the progress of the window's taskbar button.
class TaskbarChannel
{
  public:
    virtual ~TaskbarChannel() = default;
    // False when the desktop offers no such progress; the channel is then never used.
    virtual bool Open() = 0;
    virtual void SendProgress(uint64_t completed, uint64_t total) = 0;
    virtual void SendClear() = 0;
};
