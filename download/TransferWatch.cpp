/*
 * Judges a connection's progress from the byte position and time given at each Check. It keeps the
 * time of the last new byte and the position and time at which the current rate window began.
 */
#include "download/TransferWatch.h"

TransferWatch::TransferWatch(const TransferLimits& limits)
    : stallLimit_(limits.stallSeconds), window_(limits.rateWindowSeconds), floorBytes_(limits.rateFloorBytes)
{
    Start(0, Clock::now());
}

void TransferWatch::Start(uint64_t position, Clock::time_point now)
{
    seen_ = position;
    lastByte_ = now;
    windowStartPosition_ = position;
    windowStart_ = now;
}

TransferWatch::Verdict TransferWatch::Check(uint64_t position, bool held, Clock::time_point now)
{
    // A held connection restarts both timers, so time spent paused or capped is never counted
    // against it.
    if (held) {
        Start(position, now);
        return Verdict::kFine;
    }
    if (position != seen_) {
        seen_ = position;
        lastByte_ = now;
    } else if (now - lastByte_ >= stallLimit_) {
        return Verdict::kSilent;
    }
    // Example: with a 300 s window and a 65536-byte floor, 50000 new bytes over the window gives
    // kTooSlow, while 70000 opens a fresh window.
    if (now - windowStart_ >= window_) {
        if (position - windowStartPosition_ < floorBytes_)
            return Verdict::kTooSlow;
        windowStartPosition_ = position;
        windowStart_ = now;
    }
    return Verdict::kFine;
}
