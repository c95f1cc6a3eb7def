// The rate the speed label shows under a limit: a measurement may span the time before a change
// of limit, so for the first second after it the rate is shown as measured; from then on it is
// never more than the limit.
#include "config/MultiLang.h"
#include "download/DownloadSettings.h"
#include "download/DownloadWindowSpeed.h"
#include "download/SpeedLimiter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = DownloadWindowSpeed::Clock;
using std::chrono::milliseconds;
const uint64_t kMiB = 1 << 20;

TEST(ControllerSpeed, AboveTheLimitOnlyWithinTheFirstSecondAfterAChange)
{
    testsupport::TempDir temp;
    MultiLang lang;
    DownloadWindowSpeed speed(&lang, DownloadSettings::PathNextTo(temp.File("resumer.xml")));
    const Clock::time_point changed = Clock::now();
    speed.ChooseLimit(1 * kMiB, changed);
    ASSERT_EQ(speed.GetLimiter()->Limit(), 1 * kMiB);

    struct Case
    {
        const char* when;
        milliseconds after;
        uint64_t measured;
        uint64_t shown;
    };
    const Case cases[] = {
        {"right after the change", milliseconds(200), 30 * kMiB, 30 * kMiB},
        {"just before a second", milliseconds(999), 3 * kMiB, 3 * kMiB},
        {"at a second", milliseconds(1000), 3 * kMiB, 1 * kMiB},
        {"later", milliseconds(5000), 30 * kMiB, 1 * kMiB},
        {"later, below the limit", milliseconds(5000), kMiB / 2, kMiB / 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speed.ShownRate(c.measured, changed + c.after), c.shown) << c.when;

    // A new limit starts its own second; unlimited shows what was measured.
    const Clock::time_point raised = changed + milliseconds(10000);
    speed.ChooseLimit(5 * kMiB, raised);
    EXPECT_EQ(speed.ShownRate(8 * kMiB, raised + milliseconds(500)), 8 * kMiB);
    EXPECT_EQ(speed.ShownRate(8 * kMiB, raised + milliseconds(1500)), 5 * kMiB);
    speed.ChooseLimit(SpeedLimiter::kUnlimited, raised + milliseconds(2000));
    EXPECT_EQ(speed.ShownRate(80 * kMiB, raised + milliseconds(9000)), 80 * kMiB);
}

// A limit read from the settings file at start holds from the first record on.
TEST(ControllerSpeed, ALimitKeptFromTheLastRunHoldsAtOnce)
{
    testsupport::TempDir temp;
    const wxString path = DownloadSettings::PathNextTo(temp.File("resumer.xml"));
    DownloadSettings saved(path);
    saved.SetSpeedLimit(2 * kMiB);
    ASSERT_TRUE(saved.Save());
    MultiLang lang;
    DownloadWindowSpeed speed(&lang, path);
    EXPECT_EQ(speed.ShownRate(9 * kMiB, Clock::now()), 2 * kMiB);
}

} // namespace
