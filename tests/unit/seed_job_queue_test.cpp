/*
 * Checks the seed job queue from outside. Jobs pushed with a smaller priority number come out
 * first, and jobs of equal priority come out in the order they were pushed. A consumer thread that
 * calls Take before anything is pushed receives every job pushed from another thread, in push
 * order.
 */
#include "seed/SeedJobQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

tJOB Job(tJOB::tCOMMANDS command, const char* text)
{
    tJOB job;
    job.command = command;
    job.text = text;
    return job;
}

TEST(SeedJobQueue, LowestPriorityFirstThenArrivalOrder)
{
    SeedJobQueue queue(nullptr);
    queue.Push(Job(tJOB::CMD_REGISTER, "a"));
    queue.Push(Job(tJOB::CMD_DOWNLOAD_START, "b"));
    // Jobs pushed without a priority share one default rank, which sorts between 1 and 3, as the
    // expected order urgent, a, b, c, late shows.
    queue.Push(Job(tJOB::CMD_STOP, "urgent"), 1);
    queue.Push(Job(tJOB::CMD_DOWNLOAD_END, "late"), 3);
    queue.Push(Job(tJOB::CMD_DOWNLOAD_END, "c"));
    EXPECT_EQ(queue.Pending(), 5u);

    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i)
        order.push_back(queue.Take().text.ToStdString());
    EXPECT_EQ(order, (std::vector<std::string>{"urgent", "a", "b", "c", "late"}));
    EXPECT_EQ(queue.Pending(), 0u);
}

TEST(SeedJobQueue, HandsEveryJobAcrossThreadsInOrder)
{
    const int kJobs = 2000;
    SeedJobQueue queue(nullptr);
    std::vector<int> taken;
    std::thread consumer([&] {
        for (int i = 0; i < kJobs; ++i)
            taken.push_back(std::stoi(queue.Take().text.ToStdString()));
    });
    for (int i = 0; i < kJobs; ++i)
        queue.Push(Job(tJOB::CMD_DOWNLOAD_END, std::to_string(i).c_str()));
    consumer.join();
    ASSERT_EQ(taken.size(), static_cast<size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(taken[i], i);
}

} // namespace
