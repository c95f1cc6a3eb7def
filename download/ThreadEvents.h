#pragma once

#include <wx/event.h>

class Status;

// Event identifiers of the worker reports, allocated once at program start.
extern const int ID_DOWNLOAD_STATUS;
extern const int ID_DOWNLOAD_ENDED;
extern const int ID_DOWNLOAD_COMPLETE;
extern const int ID_UNCOMPRESS_STATUS;
extern const int ID_UNCOMPRESS_ENDED;
extern const int ID_UNCOMPRESS_COMPLETE;

// Queues a wxEVT_THREAD event with a copy of the record to the target (which takes ownership).
void QueueStatusEvent(wxEvtHandler* target, int id, const Status& record);
