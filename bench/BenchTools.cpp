/*
 * Implements the benchmark helpers: random file data, spawned reference tools, timing, medians,
 * result lines, and an event handler that stands in for the worker's window. EventWaiter counts
 * queued and handled events under one mutex. This lets WaitForEnd sleep on the condition variable
 * until an event is pending, then run the application's pending events, which reach OnEvent. After
 * an end event it polls the worker's slot under the caller's lock and records how long the worker
 * took to leave.
 */
#include "BenchTools.h"

#include "download/Status.h"
#include "download/Thread.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace benchtools {

namespace {

const size_t kWordsPerBlock = 8192;
const unsigned long kSlotPollMs = 1;

double CpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    // User and system time are added together, each from seconds plus microseconds. For example, 2
    // s and 500000 us give 2.5.
    const auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

void WriteRandom(const std::filesystem::path& path, uint64_t size, Random& random)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<uint64_t> block(kWordsPerBlock);
    while (size > 0) {
        for (uint64_t& word : block)
            word = random.Next();
        // The last block is cut to the bytes left. For example, 100000 bytes take one full
        // 65536-byte block and then 34464 bytes.
        const uint64_t bytes = std::min<uint64_t>(size, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
        size -= bytes;
    }
}

bool RunTool(const std::vector<std::string>& args, const std::string& output)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return false;
    // A child killed by a signal, or one that exits with any non-zero status, counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HasTool(const std::string& name)
{
    return RunTool({"sh", "-c", "command -v " + name + " >/dev/null"});
}

Timing Measure(const std::function<bool()>& work)
{
    Timing timing;
    // Children's time covers only children already waited for, and RunTool waits before it
    // returns.
    const double cpuBefore = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    timing.ok = work();
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.cpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    return timing;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // An even count averages the two middle values. For example, {4,1,3,2} sorts to 1,2,3,4 and
    // gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintResult(const std::string& name, double value)
{
    std::printf("result %s %.6f\n", name.c_str(), value);
    std::fflush(stdout);
}

EventWaiter::EventWaiter(const std::vector<int>& ids, const std::vector<int>& endIds) : endIds_(endIds)
{
    for (int id : ids)
        Bind(wxEVT_THREAD, &EventWaiter::OnEvent, this, id);
}

void EventWaiter::QueueEvent(wxEvent* event)
{
    // The base class queues the event first, and the count follows under the mutex. A waiter woken
    // by the count therefore finds the event already pending.
    wxEvtHandler::QueueEvent(event);
    std::lock_guard<std::mutex> guard(mutex_);
    ++queued_;
    arrived_.notify_one();
}

void EventWaiter::WaitForEnd(Thread** slot, wxCriticalSection* lock)
{
    while (!ended_) {
        {
            std::unique_lock<std::mutex> guard(mutex_);
            // OnEvent raises handled_ during ProcessPendingEvents, so the loop sleeps again once
            // every queued event has been handled.
            arrived_.wait(guard, [this] { return queued_ > handled_; });
        }
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
    }
    const auto ended = std::chrono::steady_clock::now();
    for (;;) {
        {
            wxCriticalSectionLocker locker(*lock);
            // A null slot means the worker has left. The slot is read only while holding the
            // caller's lock.
            if (!*slot)
                break;
        }
        wxMilliSleep(kSlotPollMs);
    }
    afterEnd_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
}

bool EventWaiter::Saw(int id) const
{
    return std::any_of(events_.begin(), events_.end(), [id](const auto& event) { return event.first == id; });
}

bool EventWaiter::SawCode(int code) const
{
    return std::any_of(events_.begin(), events_.end(),
                       [code](const auto& event) { return event.second == code; });
}

void EventWaiter::OnEvent(wxThreadEvent& event)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++handled_;
    }
    events_.emplace_back(event.GetId(), event.GetPayload<Status>().GetCode());
    // Any end identifier ends WaitForEnd's first loop after this event is handled.
    if (std::find(endIds_.begin(), endIds_.end(), event.GetId()) != endIds_.end())
        ended_ = true;
}

} // namespace benchtools
