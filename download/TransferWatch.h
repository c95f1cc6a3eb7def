#pragma once

#include "download/TransferLimits.h"

#include <chrono>
#include <cstdint>

// Tells a live connection that starves: no byte for the stall limit, or fewer bytes than the
// floor over a whole window. Time held by a pause or the speed cap counts as neither.
class TransferWatch
{
  public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { kFine, kSilent, kTooSlow };

    explicit TransferWatch(const TransferLimits& limits);

    void Start(uint64_t position, Clock::time_point now);
    // position: bytes received so far by the connection; held: it is held right now.
    Verdict Check(uint64_t position, bool held, Clock::time_point now);

  private:
    std::chrono::seconds stallLimit_;
    std::chrono::seconds window_;
    uint64_t floorBytes_;
    uint64_t seen_ = 0;
    Clock::time_point lastByte_;
    uint64_t windowStartPosition_ = 0;
    Clock::time_point windowStart_;
};
