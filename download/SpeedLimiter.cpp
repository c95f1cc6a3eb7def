#include "download/SpeedLimiter.h"

#include <algorithm>
#include <cmath>

namespace {

// Tokens saved up while idle, in parts of a second's cap: enough to bridge the worker's turns,
// small enough that no second carries much more than the cap.
const double kBurstShare = 1.0 / 40;
// One receive buffer under a cap, in parts of a second's cap.
const uint64_t kReadsPerSecond = 32;
const long kSmallestBuffer = 16 * 1024;
const auto kRateWindow = std::chrono::seconds(1);

} // namespace

SpeedLimiter::SpeedLimiter() : SpeedLimiter(kUnlimited) {}

SpeedLimiter::SpeedLimiter(uint64_t bytesPerSecond)
    : limit_(bytesPerSecond), refilled_(Clock::now()), windowStart_(refilled_)
{
}

void SpeedLimiter::SetLimit(uint64_t bytesPerSecond)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const Clock::time_point now = Clock::now();
    Refill(now);
    limit_ = bytesPerSecond;
    // Savings under the old cap would let the new one be overshot; a debt stays to be paid.
    tokens_ = std::min(tokens_, 0.0);
}

uint64_t SpeedLimiter::Limit() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return limit_;
}

void SpeedLimiter::Take(uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    const Clock::time_point now = Clock::now();
    Refill(now);
    Measure(now);
    windowBytes_ += bytes;
    if (limit_ != kUnlimited)
        tokens_ -= static_cast<double>(bytes);
}

std::chrono::milliseconds SpeedLimiter::Hold()
{
    std::lock_guard<std::mutex> guard(mutex_);
    Refill(Clock::now());
    if (limit_ == kUnlimited || tokens_ >= 0)
        return std::chrono::milliseconds(0);
    const double seconds = -tokens_ / static_cast<double>(limit_);
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

uint64_t SpeedLimiter::RecentRate()
{
    std::lock_guard<std::mutex> guard(mutex_);
    Measure(Clock::now());
    return recentRate_;
}

long SpeedLimiter::ReceiveBuffer(long unlimited) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (limit_ == kUnlimited)
        return unlimited;
    const uint64_t share = limit_ / kReadsPerSecond;
    return static_cast<long>(std::max<uint64_t>(kSmallestBuffer, std::min<uint64_t>(share, unlimited)));
}

void SpeedLimiter::Refill(Clock::time_point now)
{
    const double elapsed = std::chrono::duration<double>(now - refilled_).count();
    refilled_ = now;
    if (limit_ == kUnlimited) {
        tokens_ = 0;
        return;
    }
    const double burst = static_cast<double>(limit_) * kBurstShare;
    tokens_ = std::min(burst, tokens_ + elapsed * static_cast<double>(limit_));
}

void SpeedLimiter::Measure(Clock::time_point now)
{
    const auto elapsed = now - windowStart_;
    if (elapsed < kRateWindow)
        return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    recentRate_ = static_cast<uint64_t>(static_cast<double>(windowBytes_) / seconds);
    windowBytes_ = 0;
    windowStart_ = now;
}
