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

void RecordKeeper::Post(PartFile* part, const PartFile::Claim& claim)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A later claim of the same file covers an earlier one still waiting.
        for (Flush& flush : pending_)
            if (flush.part == part) {
                flush.identity = part->Identity();
                flush.claim = claim;
                return;
            }
        pending_.push_back({part, part->Path(), part->Identity(), claim});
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
            // Bytes written to a file that has lost its name are out of reach; they stay unclaimed.
            // The identity is sure while the worker holds the file open; once it closed it, a
            // file made at the name after a removal may get the same inode number.
            if (!flush.identity || !PositionalFile::SyncPath(flush.path, *flush.identity))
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
