#include "download/Status.h"
#include "download/TimeChecker.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const int kWaitBoundMs = 10000;

Status WithTotals(uint64_t totalSize, uint64_t totalDone, uint64_t speed = 0)
{
    Status status(0, 0, speed, 0, 0, wxString(), wxString());
    status.SetTotalSize(totalSize);
    status.SetTotalDone(totalDone);
    return status;
}

TEST(StatusTest, ConstructorPutsEachValueInItsField)
{
    const Status status(1, 2, 3, 4, 5, "http://host/file.zip", "base");
    EXPECT_EQ(status.GetTotalSize(), 1u);
    EXPECT_EQ(status.GetTotalDone(), 2u);
    EXPECT_EQ(status.GetSpeed(), 3u);
    EXPECT_EQ(status.GetFileSize(), 4u);
    EXPECT_EQ(status.GetFileDone(), 5u);
    EXPECT_EQ(status.GetUrl(), "http://host/file.zip");
    EXPECT_EQ(status.GetGroup(), "base");
    EXPECT_EQ(status.GetCode(), 0);
    EXPECT_TRUE(status.GetMessage().empty());
}

TEST(StatusTest, PercentIsTruncatedAndMayExceedHundred)
{
    struct Case
    {
        uint64_t size;
        uint64_t done;
        int32_t percent;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 500, 0}, // no total yet: no division
        {10000, 0, 0},
        {10000, 9999, 99}, // 99.99 % is not rounded up
        {3, 1, 33},
        {3, 2, 66},
        {10000, 10000, 100},
        {100, 150, 150},
        {UINT64_C(1) << 62, UINT64_C(1) << 61, 50}, // beyond 32 bits, computed in double
        {UINT64_C(8000000000), UINT64_C(7999999999), 99},
        {1, UINT64_MAX, INT32_MAX}, // an overrun beyond the int range shows the largest value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.size));
        EXPECT_EQ(WithTotals(c.size, c.done).Percent(), c.percent);
    }
}

TEST(StatusTest, RemainingMsAtTheCurrentSpeed)
{
    struct Case
    {
        uint64_t size;
        uint64_t done;
        uint64_t speed;
        uint64_t remaining;
    };
    const Case cases[] = {
        {1000, 0, 0, 0}, // before the first transfer
        {0, 0, 100, 0},
        {1000, 0, 100, 10000},
        {1000, 999, 3, 333}, // truncated
        {1000, 1000, 100, 0},
        {UINT64_C(1) << 40, 0, 3, UINT64_C(366503875925333)},
        // done beyond the total: nothing remains, rather than a wrapped difference of ages
        {100, 101, 1000, 0},
        {5, 1005, 250, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.size) + " at " +
                     std::to_string(c.speed));
        EXPECT_EQ(WithTotals(c.size, c.done, c.speed).RemainingMs(), c.remaining);
    }
}

TEST(TimeCheckerTest, ZeroIntervalAlwaysOpens)
{
    TimeChecker checker(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(checker.Check()) << "call " << i;
}

TEST(TimeCheckerTest, FreshCheckerWithALongIntervalStaysClosed)
{
    const int32_t kHourMs = 60 * 60 * 1000;
    TimeChecker checker(kHourMs);
    EXPECT_FALSE(checker.Check());
    EXPECT_FALSE(checker.Check());
}

TEST(TimeCheckerTest, OpensOncePerIntervalThenCloses)
{
    // Long enough that two calls in a row never straddle it.
    const int32_t kIntervalMs = 500;
    TimeChecker checker(kIntervalMs);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return checker.Check(); }, kWaitBoundMs));
    EXPECT_FALSE(checker.Check());
    // It opens again once the next interval has passed.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return checker.Check(); }, kWaitBoundMs));
}

}  // namespace
