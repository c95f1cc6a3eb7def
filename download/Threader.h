#pragma once

#include <wx/thread.h>

class Thread;

// Runs one command on the worker in an owner's slot, under the owner's lock. GUI thread only.
class Threader
{
public:
    Threader(Thread** slot, wxCriticalSection* lock) : slot_(slot), lock_(lock) {}

    bool Start();
    bool Pause();
    bool Resume();
    // Returns only once the worker has deleted itself and nulled the slot.
    bool Stop();

private:
    Thread** slot_;
    wxCriticalSection* lock_;
};
