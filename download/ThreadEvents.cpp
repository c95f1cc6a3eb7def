/*
 * Hands worker reports to the GUI thread: each call wraps a copy of a Status record in a
 * wxEVT_THREAD event tagged with one of the identifiers allocated here, and queues it to the
 * target, or drops it when there is no target.
 */
#include "download/ThreadEvents.h"

#include "download/Status.h"

const int ID_DOWNLOAD_STATUS = wxNewId();
const int ID_DOWNLOAD_ENDED = wxNewId();
const int ID_DOWNLOAD_COMPLETE = wxNewId();
const int ID_UNCOMPRESS_STATUS = wxNewId();
const int ID_UNCOMPRESS_ENDED = wxNewId();
const int ID_UNCOMPRESS_COMPLETE = wxNewId();

void QueueStatusEvent(wxEvtHandler* target, int id, const Status& record)
{
    if (!target)
        return;
    auto* event = new wxThreadEvent(wxEVT_THREAD, id);
    event->SetPayload(record);
    wxQueueEvent(target, event);
}
