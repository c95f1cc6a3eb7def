#include "download/RecordKeeper.h"

#include <utility>

RecordKeeper::RecordKeeper(std::mutex& itemsMutex, std::function<void()> save)
    : itemsMutex_(itemsMutex), save_(std::move(save)), thread_([this] { Run(); })
{
}

RecordKeeper::~RecordKeeper()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RecordKeeper::Post(PartFile* part, std::unique_ptr<PositionalFile> handle, const PartFile::Claim& claim)
{
    if (!handle)
        return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pending_.push_back({part, std::move(handle), claim});
    }
    changed_.notify_all();
}

void RecordKeeper::Drain()
{
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return pending_.empty() && !busy_; });
}

void RecordKeeper::Run()
{
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
        changed_.wait(guard, [this] { return quit_ || !pending_.empty(); });
        // Whatever was posted is still flushed and recorded before the keeper ends.
        if (pending_.empty())
            return;
        std::deque<Flush> batch;
        batch.swap(pending_);
        busy_ = true;
        guard.unlock();
        for (Flush& flush : batch) {
            if (!flush.handle->DataSync())
                continue;
            std::lock_guard<std::mutex> items(itemsMutex_);
            flush.part->MarkFlushed(flush.claim);
        }
        batch.clear();
        if (save_)
            save_();
        guard.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
