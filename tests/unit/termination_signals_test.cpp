// The system's requests to end the program reach the handler later, on the main loop, once per
// request, and never inside the handler itself; once the watch is gone they no longer end it.
#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>

namespace {

// Bound of every wait for a request to come through; a lost one fails instead of hanging.
const unsigned kWaitMs = 5000;

// Runs the default main context, as the toolkit's loop does, until `done` or the bound.
template <class Done> bool IterateUntil(Done done)
{
    bool timedOut = false;
    const guint timer = g_timeout_add(
        kWaitMs,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timedOut);
    while (!done() && !timedOut)
        g_main_context_iteration(nullptr, TRUE);
    if (!timedOut)
        g_source_remove(timer);
    return done();
}

struct Request
{
    const char* name;
    int signal;
};
const Request kRequests[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

TEST(TerminationSignals, EachRequestRunsTheHandlerOnceOnTheMainLoop)
{
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.name);
        int calls = 0;
        std::thread::id caller;
        TerminationSignals signals([&] {
            ++calls;
            caller = std::this_thread::get_id();
        });
        std::raise(request.signal);
        // Nothing runs inside the signal handler: only the loop calls the handler.
        EXPECT_EQ(calls, 0);
        ASSERT_TRUE(IterateUntil([&] { return calls == 1; }));
        EXPECT_EQ(caller, std::this_thread::get_id());

        // A second request is handled too; it neither ends the process nor is lost.
        std::raise(request.signal);
        ASSERT_TRUE(IterateUntil([&] { return calls == 2; }));
    }
}

TEST(TerminationSignals, ARequestDuringTheHandlerWaitsForItsEnd)
{
    int calls = 0;
    int depth = 0;
    int deepest = 0;
    TerminationSignals signals([&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (++calls == 1) {
            // Another request while the first winds down, with the loop turning under it as the
            // wind-down's waits do.
            std::raise(SIGTERM);
            g_main_context_iteration(nullptr, FALSE);
        }
        --depth;
    });
    std::raise(SIGHUP);
    ASSERT_TRUE(IterateUntil([&] { return calls == 2; }));
    EXPECT_EQ(deepest, 1);
}

TEST(TerminationSignals, RequestsAfterTheWatchEndedAreIgnored)
{
    // In a child, since the default action would end this test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            TerminationSignals signals([] {});
        }
        std::raise(SIGTERM);
        std::raise(SIGHUP);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status)) : "exited with a failure");
}

} // namespace
