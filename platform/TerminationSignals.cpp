#include "platform/TerminationSignals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <utility>

namespace {
// What a log-out or shut-down sends: SIGTERM from the session or init, SIGHUP when the
// terminal or the session goes away.
const int kSignals[] = {SIGTERM, SIGHUP};
} // namespace

TerminationSignals::TerminationSignals(std::function<void()> handler) : handler_(std::move(handler))
{
    for (int signal : kSignals) {
        // GLib notes the signal in its handler and calls us later from the default main context.
        const guint id = g_unix_signal_add(signal, &TerminationSignals::Dispatch, this);
        if (id != 0)
            sources_.push_back(id);
    }
}

TerminationSignals::~TerminationSignals()
{
    for (unsigned id : sources_)
        g_source_remove(id);
    // GLib restores the default action with its last source, which would end the program in
    // the middle of its own end.
    if (!sources_.empty())
        for (int signal : kSignals)
            std::signal(signal, SIG_IGN);
}

int TerminationSignals::Dispatch(void* self)
{
    auto* signals = static_cast<TerminationSignals*>(self);
    if (signals->running_) {
        signals->again_ = true;
        return G_SOURCE_CONTINUE;
    }
    signals->running_ = true;
    do {
        signals->again_ = false;
        if (signals->handler_)
            signals->handler_();
    } while (signals->again_);
    signals->running_ = false;
    // Stay installed: a second request while the first is handled must not fall back to the
    // default action, which would end the program in the middle of keeping the download.
    return G_SOURCE_CONTINUE;
}
