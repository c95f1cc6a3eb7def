#pragma once

#include "platform/NamedLock.h"

#include <wx/string.h>

// The single-instance guard: a machine-wide lock named "Global\" + name, held until this
// object is destroyed or the process ends (the system frees it then, even after a crash).
class RerunProtector
{
  public:
    RerunProtector();
    ~RerunProtector();
    RerunProtector(const RerunProtector&) = delete;
    RerunProtector& operator=(const RerunProtector&) = delete;

    // True when this process now holds the lock; false when another holder has it or the
    // lock could not be made. A lock held from an earlier call is given up first.
    bool TakeLock(const wxString& name);

    static wxString FullName(const wxString& name);

  private:
    NamedLock lock_;
};
