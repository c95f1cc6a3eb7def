// The queue between the workers' records and the controller: records are handled at once only
// at the window's own loop level; under any nested loop they wait, and they are handed on in
// arrival order at a later turn of the loop, after that loop's caller has returned.
#include "download/DownloadWindowRecordQueue.h"
#include "download/Status.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/event.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::PumpUntil;

const int kTimeoutMs = 5000;
// Turns of the loop that show nothing more happens.
const int kQuietMs = 50;

class RecordQueueTest : public ::testing::Test
{
  protected:
    RecordQueueTest()
        : queue_(&owner_, [this](int id, const Status& record) {
              seen_.push_back(std::to_string(id) + ":" + record.GetMessage().utf8_string() +
                              (queue_.Nested() ? " nested" : ""));
              if (onRecord_)
                  onRecord_(id);
          })
    {
    }

    static Status Record(const char* text)
    {
        Status record;
        record.SetMessage(text);
        return record;
    }

    wxEvtHandler owner_;
    std::vector<std::string> seen_;
    std::function<void(int)> onRecord_;
    DownloadWindowRecordQueue queue_;
};

TEST_F(RecordQueueTest, AtTheWindowsOwnLevelARecordIsHandledAtOnce)
{
    queue_.Offer(1, Record("a"));
    EXPECT_EQ(seen_, std::vector<std::string>{"1:a"});
}

// Nested scopes (a box opened from the menu) keep everything until the outermost ends, and the
// replay waits for the loop, not for the scope's caller.
TEST_F(RecordQueueTest, UnderNestedLoopsRecordsWaitAndFollowInOrder)
{
    {
        const DownloadWindowRecordQueue::Scope menu(queue_);
        queue_.Offer(1, Record("a"));
        {
            const DownloadWindowRecordQueue::Scope box(queue_);
            queue_.Offer(2, Record("b"));
        }
        queue_.Offer(3, Record("c"));
        EXPECT_TRUE(queue_.Holds(2));
        EXPECT_FALSE(queue_.Holds(4));
        EXPECT_TRUE(seen_.empty());
    }
    EXPECT_TRUE(seen_.empty()) << "handed on inside the caller of the loop";
    // A record that comes before the replay does not jump the queue.
    queue_.Offer(4, Record("d"));
    EXPECT_TRUE(seen_.empty());
    ASSERT_TRUE(PumpUntil([&] { return seen_.size() == 4; }, kTimeoutMs));
    EXPECT_EQ(seen_, (std::vector<std::string>{"1:a", "2:b", "3:c", "4:d"}));
    queue_.Offer(5, Record("e"));
    EXPECT_EQ(seen_.back(), "5:e");
}

// A handler that opens a loop of its own stops the replay; the rest follows that loop's end.
TEST_F(RecordQueueTest, AHandlerThatOpensALoopHoldsTheRestBack)
{
    onRecord_ = [this](int id) {
        if (id != 1)
            return;
        const DownloadWindowRecordQueue::Scope box(queue_);
        queue_.Offer(9, Record("inside"));
    };
    {
        const DownloadWindowRecordQueue::Scope menu(queue_);
        queue_.Offer(1, Record("a"));
        queue_.Offer(2, Record("b"));
    }
    ASSERT_TRUE(PumpUntil([&] { return seen_.size() == 3; }, kTimeoutMs));
    EXPECT_EQ(seen_, (std::vector<std::string>{"1:a", "2:b", "9:inside"}));
}

TEST_F(RecordQueueTest, PostedActionsTakeTheirTurnAndClearedRecordsAreGone)
{
    std::vector<std::string> order;
    onRecord_ = [&](int id) { order.push_back("record " + std::to_string(id)); };
    // Posted at the window's level, an action still waits for a later turn.
    queue_.Post([&] { order.push_back("action"); });
    EXPECT_TRUE(order.empty());
    queue_.Offer(1, Record("a"));
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }, kTimeoutMs));
    EXPECT_EQ(order, (std::vector<std::string>{"action", "record 1"}));

    {
        const DownloadWindowRecordQueue::Scope box(queue_);
        queue_.Offer(2, Record("b"));
        queue_.Post([&] { order.push_back("late action"); });
        queue_.Clear();
    }
    PumpUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(order.size(), 2u);
}

// The replay is a pending call of the owner: a queue gone with its window is never touched.
TEST(RecordQueueOwner, AReplayPendingWhenTheOwnerGoesIsDropped)
{
    int handled = 0;
    {
        wxEvtHandler owner;
        DownloadWindowRecordQueue queue(&owner, [&](int, const Status&) { ++handled; });
        {
            const DownloadWindowRecordQueue::Scope box(queue);
            queue.Offer(1, Status());
        }
    }
    PumpUntil([] { return false; }, kQuietMs);
    EXPECT_EQ(handled, 0);
}

} // namespace
