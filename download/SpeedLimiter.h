#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

// The player's cap on the download rate: a token bucket every connection of the worker draws
// on, changed from the window at any time. The worker holds its transfers while the bucket is
// in debt instead of reading slower, so the cap never costs a byte already received.
class SpeedLimiter
{
  public:
    static constexpr uint64_t kUnlimited = 0;

    SpeedLimiter();
    explicit SpeedLimiter(uint64_t bytesPerSecond);
    SpeedLimiter(const SpeedLimiter&) = delete;
    SpeedLimiter& operator=(const SpeedLimiter&) = delete;

    // Any thread; kUnlimited lifts the cap. Takes effect at the worker's next turn.
    void SetLimit(uint64_t bytesPerSecond);
    uint64_t Limit() const;

    // Bytes that arrived on any connection.
    void Take(uint64_t bytes);
    // How long the transfers must hold before receiving again; zero while they may receive.
    std::chrono::milliseconds Hold();
    // Bytes received per second over the last second or so.
    uint64_t RecentRate();
    // Receive buffer for a transfer that starts now: under a cap one read must stay a small
    // share of a second's bytes, or a single read would overshoot the cap within that second.
    long ReceiveBuffer(long unlimited) const;

  private:
    using Clock = std::chrono::steady_clock;
    void Refill(Clock::time_point now);
    void Measure(Clock::time_point now);

    mutable std::mutex mutex_;
    uint64_t limit_ = kUnlimited;
    // May go negative: a read larger than the tokens left is paid off by holding.
    double tokens_ = 0;
    Clock::time_point refilled_;
    Clock::time_point windowStart_;
    uint64_t windowBytes_ = 0;
    uint64_t recentRate_ = 0;
};
