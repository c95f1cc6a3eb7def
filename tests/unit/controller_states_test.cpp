// The controller's transitions: what each event does in each state, and what it refuses.
#include "download/DownloadWindowStates.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using S = DownloadWindowStates;

// The loops below cover only the states listed here, twelve in all.
const std::vector<S::State> kAllStates = {S::STATE_IDLE,        S::STATE_DOWNLOADING, S::STATE_PAUSED,
                                          S::STATE_RESUMED,     S::STATE_STOP_KEEP,   S::STATE_STOP_DISCARD,
                                          S::STATE_STOP_FORCED, S::STATE_DOWNLOADED,  S::STATE_EXTRACTING,
                                          S::STATE_EXTRACTED,   S::STATE_EXITING,     S::STATE_VERIFYING};

// The expected transition table for one event.
struct Row
{
    const char* event;
    S::Event value;
    // The states the event moves from, and where to; every other state stays as it is.
    std::map<S::State, S::State> moves;
};

// Any state missing from a row's moves must map to itself. This proves refusals as well. Resume
// from DOWNLOADING stays DOWNLOADING, stop and keep from DOWNLOADED stays put, and failure leaves
// IDLE and STOP_DISCARD as they are.
TEST(ControllerStates, EachEventMovesOnlyFromTheStatesItBelongsTo)
{
    // These rows hold several rules. VERIFYING is entered only from IDLE and left by start or end.
    // Pause and the stops also apply during extraction. Extraction can also finish from PAUSED or
    // RESUMED.
    const Row rows[] = {
        // A repair checks the files first, and downloads only after the check.
        {"verify", S::EVENT_VERIFY, {{S::STATE_IDLE, S::STATE_VERIFYING}}},
        {"start",
         S::EVENT_START,
         {{S::STATE_IDLE, S::STATE_DOWNLOADING}, {S::STATE_VERIFYING, S::STATE_DOWNLOADING}}},
        {"pause",
         S::EVENT_PAUSE,
         {{S::STATE_DOWNLOADING, S::STATE_PAUSED},
          {S::STATE_RESUMED, S::STATE_PAUSED},
          {S::STATE_EXTRACTING, S::STATE_PAUSED}}},
        {"resume", S::EVENT_RESUME, {{S::STATE_PAUSED, S::STATE_RESUMED}}},
        {"stop and keep",
         S::EVENT_STOP_KEEP,
         {{S::STATE_DOWNLOADING, S::STATE_STOP_KEEP},
          {S::STATE_PAUSED, S::STATE_STOP_KEEP},
          {S::STATE_RESUMED, S::STATE_STOP_KEEP},
          {S::STATE_EXTRACTING, S::STATE_STOP_KEEP}}},
        {"stop and discard",
         S::EVENT_STOP_DISCARD,
         {{S::STATE_DOWNLOADING, S::STATE_STOP_DISCARD},
          {S::STATE_PAUSED, S::STATE_STOP_DISCARD},
          {S::STATE_RESUMED, S::STATE_STOP_DISCARD},
          {S::STATE_EXTRACTING, S::STATE_STOP_DISCARD},
          {S::STATE_DOWNLOADED, S::STATE_STOP_DISCARD},
          {S::STATE_EXTRACTED, S::STATE_STOP_DISCARD}}},
        {"failure",
         S::EVENT_FAIL,
         {{S::STATE_DOWNLOADING, S::STATE_STOP_FORCED},
          {S::STATE_PAUSED, S::STATE_STOP_FORCED},
          {S::STATE_RESUMED, S::STATE_STOP_FORCED},
          {S::STATE_STOP_KEEP, S::STATE_STOP_FORCED},
          {S::STATE_DOWNLOADED, S::STATE_STOP_FORCED},
          {S::STATE_EXTRACTING, S::STATE_STOP_FORCED},
          {S::STATE_EXTRACTED, S::STATE_STOP_FORCED}}},
        {"downloaded",
         S::EVENT_DOWNLOADED,
         {{S::STATE_IDLE, S::STATE_DOWNLOADED},
          {S::STATE_DOWNLOADING, S::STATE_DOWNLOADED},
          {S::STATE_PAUSED, S::STATE_DOWNLOADED},
          {S::STATE_RESUMED, S::STATE_DOWNLOADED}}},
        {"extraction started", S::EVENT_EXTRACTION_STARTED, {{S::STATE_DOWNLOADED, S::STATE_EXTRACTING}}},
        {"extracted",
         S::EVENT_EXTRACTED,
         {{S::STATE_EXTRACTING, S::STATE_EXTRACTED},
          {S::STATE_PAUSED, S::STATE_EXTRACTED},
          {S::STATE_RESUMED, S::STATE_EXTRACTED}}},
    };
    for (const Row& row : rows) {
        for (S::State from : kAllStates) {
            const auto move = row.moves.find(from);
            // With no listed move, the expected state is the state the event started from.
            const S::State expected = move == row.moves.end() ? from : move->second;
            EXPECT_EQ(S::Next(from, row.value), expected) << row.event << " from " << from;
        }
    }
}

// END takes every state to EXITING. EXITING absorbs every event, END and VERIFY included, so
// nothing ever leaves it.
TEST(ControllerStates, TheEndIsReachedFromEverywhereAndLeftForNothing)
{
    // Every event used in the rows, plus END, so EXITING is checked against each one.
    const std::vector<S::Event> events = {
        S::EVENT_START,        S::EVENT_PAUSE, S::EVENT_RESUME,     S::EVENT_STOP_KEEP,
        S::EVENT_STOP_DISCARD, S::EVENT_FAIL,  S::EVENT_DOWNLOADED, S::EVENT_EXTRACTION_STARTED,
        S::EVENT_EXTRACTED,    S::EVENT_END,   S::EVENT_VERIFY};
    for (S::State from : kAllStates)
        EXPECT_EQ(S::Next(from, S::EVENT_END), S::STATE_EXITING) << from;
    for (S::Event event : events)
        EXPECT_EQ(S::Next(S::STATE_EXITING, event), S::STATE_EXITING) << event;
}

// HasJob must be true for exactly these four states and false for the other eight, including
// VERIFYING and the stop states.
TEST(ControllerStates, OnlyRunningOrHeldJobsAreAskedBeforeAStop)
{
    for (S::State state : kAllStates) {
        // These four states are the ones the job-state assertion accepts.
        const bool job = state == S::STATE_DOWNLOADING || state == S::STATE_PAUSED ||
                         state == S::STATE_RESUMED || state == S::STATE_EXTRACTING;
        EXPECT_EQ(S::HasJob(state), job) << state;
    }
}

} // namespace
