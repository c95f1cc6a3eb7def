#include "download/DownloadWindowStates.h"

#include <initializer_list>

namespace {
using States = DownloadWindowStates;

bool OneOf(States::State state, std::initializer_list<States::State> states)
{
    for (States::State candidate : states)
        if (state == candidate)
            return true;
    return false;
}
} // namespace

bool DownloadWindowStates::HasJob(State state)
{
    return OneOf(state, {STATE_DOWNLOADING, STATE_PAUSED, STATE_RESUMED, STATE_EXTRACTING});
}

DownloadWindowStates::State DownloadWindowStates::Next(State from, Event event)
{
    if (from == STATE_EXITING)
        return from;
    // Once the player has answered the stop question or a failure stopped the job, only the end
    // follows; a failure may still turn a kept stop into a forced one.
    const bool stopped = OneOf(from, {STATE_STOP_KEEP, STATE_STOP_DISCARD, STATE_STOP_FORCED});
    switch (event) {
    case EVENT_VERIFY:
        return from == STATE_IDLE ? STATE_VERIFYING : from;
    case EVENT_START:
        return from == STATE_IDLE || from == STATE_VERIFYING ? STATE_DOWNLOADING : from;
    case EVENT_PAUSE:
        // The extraction is held by the same button.
        return OneOf(from, {STATE_DOWNLOADING, STATE_RESUMED, STATE_EXTRACTING}) ? STATE_PAUSED : from;
    case EVENT_RESUME:
        return from == STATE_PAUSED ? STATE_RESUMED : from;
    case EVENT_STOP_KEEP:
        return HasJob(from) ? STATE_STOP_KEEP : from;
    case EVENT_STOP_DISCARD:
        // A failure answered with "discard" comes from any job state.
        return HasJob(from) || OneOf(from, {STATE_DOWNLOADED, STATE_EXTRACTED}) ? STATE_STOP_DISCARD : from;
    case EVENT_FAIL:
        // A check has fetched nothing that could be kept for later.
        return from == STATE_IDLE || from == STATE_STOP_DISCARD || from == STATE_VERIFYING ? from : STATE_STOP_FORCED;
    case EVENT_DOWNLOADED:
        // The worker's word that every file is on disk; the last record may have been on its
        // way when the player paused.
        return OneOf(from, {STATE_IDLE, STATE_DOWNLOADING, STATE_PAUSED, STATE_RESUMED}) ? STATE_DOWNLOADED
                                                                                         : from;
    case EVENT_EXTRACTION_STARTED:
        return from == STATE_DOWNLOADED ? STATE_EXTRACTING : from;
    case EVENT_EXTRACTED:
        return !stopped && OneOf(from, {STATE_EXTRACTING, STATE_PAUSED, STATE_RESUMED}) ? STATE_EXTRACTED
                                                                                        : from;
    case EVENT_END:
        return STATE_EXITING;
    }
    return from;
}
