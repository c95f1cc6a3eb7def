#pragma once

#include <cstdint>

// Bounds of every network wait of the transfer manager and the download worker. The defaults
// are the program's; tests lower them to see a bound within seconds.
struct TransferLimits
{
    static const long kMaxRedirects = 10;
    static const long kConnectTimeoutSeconds = 20;
    // Below this many bytes per second ...
    static const long kLowSpeedBytesPerSecond = 1;
    // ... for this long, an in-memory fetch, a length query or a probe fails.
    static const long kLowSpeedSeconds = 30;
    static const uint64_t kMaxBodyBytes = 64ull * 1024 * 1024;
    // A file transfer that receives no byte for this long fails its attempt.
    static const long kStallSeconds = 60;
    // A connection that receives fewer bytes than this over a whole window (time held by a pause
    // or the speed cap aside) fails its attempt: a byte now and then never trips the stall rule.
    static const long kRateWindowSeconds = 300;
    static const uint64_t kRateFloorBytes = 64 * 1024;

    long maxRedirects = kMaxRedirects;
    long connectTimeoutSeconds = kConnectTimeoutSeconds;
    long lowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;
    long lowSpeedSeconds = kLowSpeedSeconds;
    uint64_t maxBodyBytes = kMaxBodyBytes;
    long stallSeconds = kStallSeconds;
    long rateWindowSeconds = kRateWindowSeconds;
    uint64_t rateFloorBytes = kRateFloorBytes;
};
