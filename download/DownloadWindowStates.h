#pragma once

#include <cstdint>

// The download controller's states and the one place that moves between them. The values are
// fixed (they appear in logs and tests); 3 and 4 are not used.
class DownloadWindowStates
{
  public:
    enum State : int32_t {
        STATE_IDLE = 0,
        STATE_DOWNLOADING = 1,
        STATE_PAUSED = 2,
        STATE_RESUMED = 5,
        STATE_STOP_KEEP = 6,
        STATE_STOP_DISCARD = 7,
        STATE_STOP_FORCED = 8,
        STATE_DOWNLOADED = 9,
        STATE_EXTRACTING = 10,
        STATE_EXTRACTED = 11,
        STATE_EXITING = 12,
        // Checking an installed game's files before anything is fetched again.
        STATE_VERIFYING = 13,
    };

    // What happens to the controller.
    enum Event {
        EVENT_VERIFY,
        EVENT_START,
        EVENT_PAUSE,
        EVENT_RESUME,
        EVENT_STOP_KEEP,
        EVENT_STOP_DISCARD,
        EVENT_FAIL,
        EVENT_DOWNLOADED,
        EVENT_EXTRACTION_STARTED,
        EVENT_EXTRACTED,
        EVENT_END,
    };

    // The state that `event` leads to from `from`; `from` itself where the event means nothing.
    static State Next(State from, Event event);
    // A worker runs or is held for this state: a stop asks the player first and holds it.
    static bool HasJob(State state);
};
