#pragma once

#include "download/Status.h"

#include <wx/event.h>

#include <deque>
#include <functional>

// Worker records reach the controller only at its window's own loop level. Every loop the
// controller runs inside its handlers (a message box, a menu, the wait for the start page, the
// wind-down) is held by a Scope; what comes meanwhile waits here and is handed on in arrival
// order once the last scope has ended and the window's own loop turns again. Nothing the
// controller does on a record can then delete a window under a loop that still runs.
class DownloadWindowRecordQueue
{
  public:
    using Handler = std::function<void(int id, const Status& record)>;

    // owner: the event handler whose loop turn replays the queue; it owns this queue.
    DownloadWindowRecordQueue(wxEvtHandler* owner, Handler handler);
    DownloadWindowRecordQueue(const DownloadWindowRecordQueue&) = delete;
    DownloadWindowRecordQueue& operator=(const DownloadWindowRecordQueue&) = delete;

    // Marks a nested loop for as long as it lives.
    class Scope
    {
      public:
        explicit Scope(DownloadWindowRecordQueue& queue);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        DownloadWindowRecordQueue& queue_;
    };

    // Handles the record now at the window's own level with nothing waiting before it;
    // otherwise it waits its turn.
    void Offer(int id, const Status& record);
    // An action of the controller's own (a close request) that must not run inside a nested
    // loop either: it runs at a later turn of the window's own loop, after what waits before it.
    void Post(std::function<void()> action);
    bool Nested() const { return depth_ > 0; }
    // True when a waiting record carries this id, or this status code when code is given.
    bool Holds(int id) const;
    bool HoldsCode(int id, int32_t code) const;
    // What waits is of no use any more: the job is over.
    void Clear() { waiting_.clear(); }

  private:
    struct Entry
    {
        int id = 0;
        Status record;
        std::function<void()> action;
    };
    void ScheduleReplay();
    void Replay();

    wxEvtHandler* owner_;
    Handler handler_;
    int depth_ = 0;
    bool replayScheduled_ = false;
    std::deque<Entry> waiting_;
};
