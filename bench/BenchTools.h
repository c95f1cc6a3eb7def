#pragma once

// Helpers shared by the benchmark programs: data generation, running reference tools, timing,
// waiting for a worker, medians.
#include <wx/event.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Thread;
class wxCriticalSection;

namespace benchtools {

// Fast deterministic bytes; incompressible enough that no layer gains from compression.
class Random
{
  public:
    explicit Random(uint64_t seed) : state_(seed | 1) {}
    uint64_t Next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint64_t Below(uint64_t bound) { return Next() % bound; }

  private:
    uint64_t state_;
};

void WriteRandom(const std::filesystem::path& path, uint64_t size, Random& random);

// Runs a program found on PATH and waits for it; true when it exits with status 0. Its standard
// output goes to `output` when one is given.
bool RunTool(const std::vector<std::string>& args, const std::string& output = std::string());
bool HasTool(const std::string& name);

// Wall-clock seconds and processor seconds (this process and the children it waited for).
struct Timing
{
    double wall = 0;
    double cpu = 0;
    bool ok = false;
};
Timing Measure(const std::function<bool()>& work);
double Median(std::vector<double> values);

// The line run_benchmarks.sh collects: "result <name> <value>".
void PrintResult(const std::string& name, double value);

// Stands in for the window a worker reports to. Like the window's event loop it sleeps until an
// event is queued: polling would wake the process a thousand times a second and slow the worker.
class EventWaiter : public wxEvtHandler
{
  public:
    // `ids` are every identifier the worker sends; `endIds` those of its last event.
    EventWaiter(const std::vector<int>& ids, const std::vector<int>& endIds);

    void QueueEvent(wxEvent* event) override;

    // Handles queued events until one with an end identifier arrived, then waits until the
    // worker has left its slot, since it still releases its handles after its last event.
    void WaitForEnd(Thread** slot, wxCriticalSection* lock);
    // Seconds from the last event to the worker leaving its slot: the window goes on at the last
    // event (extracting, installing) while the worker still flushes its files to the disk.
    double SecondsAfterEnd() const { return afterEnd_; }

    // (identifier, status code) of every event, in order.
    const std::vector<std::pair<int, int>>& Events() const { return events_; }
    bool Saw(int id) const;
    bool SawCode(int code) const;

  private:
    void OnEvent(wxThreadEvent& event);

    std::vector<int> endIds_;
    std::vector<std::pair<int, int>> events_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    uint64_t queued_ = 0;
    uint64_t handled_ = 0;
    bool ended_ = false;
    double afterEnd_ = 0;
};

} // namespace benchtools
