#include "platform/TerminationSignals.h"

#include <utility>

// Windows asks a GUI program to end through its windows (WM_QUERYENDSESSION, WM_ENDSESSION),
// which the toolkit turns into its end-session events; there is no signal to catch here, so
// the handler is kept and never called from this side.
TerminationSignals::TerminationSignals(std::function<void()> handler) : handler_(std::move(handler)) {}

TerminationSignals::~TerminationSignals() = default;

int TerminationSignals::Dispatch(void*)
{
    return 0;
}
