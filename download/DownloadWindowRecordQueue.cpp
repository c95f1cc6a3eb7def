#include "download/DownloadWindowRecordQueue.h"

#include <utility>

DownloadWindowRecordQueue::DownloadWindowRecordQueue(wxEvtHandler* owner, Handler handler)
    : owner_(owner), handler_(std::move(handler))
{
}

DownloadWindowRecordQueue::Scope::Scope(DownloadWindowRecordQueue& queue) : queue_(queue)
{
    ++queue_.depth_;
}

DownloadWindowRecordQueue::Scope::~Scope()
{
    // Not replayed here: the code that opened the loop still runs above this point.
    if (--queue_.depth_ == 0 && !queue_.waiting_.empty())
        queue_.ScheduleReplay();
}

void DownloadWindowRecordQueue::Offer(int id, const Status& record)
{
    if (!Nested() && waiting_.empty()) {
        handler_(id, record);
        return;
    }
    Entry entry;
    entry.id = id;
    entry.record = record;
    waiting_.push_back(std::move(entry));
    if (!Nested())
        ScheduleReplay();
}

void DownloadWindowRecordQueue::Post(std::function<void()> action)
{
    Entry entry;
    entry.action = std::move(action);
    waiting_.push_back(std::move(entry));
    if (!Nested())
        ScheduleReplay();
}

bool DownloadWindowRecordQueue::Holds(int id) const
{
    for (const Entry& entry : waiting_)
        if (!entry.action && entry.id == id)
            return true;
    return false;
}

bool DownloadWindowRecordQueue::HoldsCode(int id, int32_t code) const
{
    for (const Entry& entry : waiting_)
        if (!entry.action && entry.id == id && entry.record.GetCode() == code)
            return true;
    return false;
}

void DownloadWindowRecordQueue::ScheduleReplay()
{
    if (replayScheduled_)
        return;
    replayScheduled_ = true;
    // Pending calls die with their owner, so a queue gone with its window is never touched.
    owner_->CallAfter([this] {
        replayScheduled_ = false;
        Replay();
    });
}

void DownloadWindowRecordQueue::Replay()
{
    // A handler may open a loop of its own; the rest waits for that loop's end.
    while (!waiting_.empty() && !Nested()) {
        Entry next = std::move(waiting_.front());
        waiting_.pop_front();
        if (next.action)
            next.action();
        else
            handler_(next.id, next.record);
    }
}
