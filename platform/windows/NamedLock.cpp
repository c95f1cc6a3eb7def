#include "platform/NamedLock.h"

#include <wx/string.h>

#include <windows.h>

// A named mutex: the "Global\" namespace makes it one for every session, and the system
// closes the handle when the process ends, so a killed holder leaves no stale lock.
struct NamedLock::Handle
{
    HANDLE mutex = nullptr;
    ~Handle()
    {
        if (mutex)
            ::CloseHandle(mutex);
    }
};

NamedLock::NamedLock() = default;

NamedLock::~NamedLock() = default;

void NamedLock::Release()
{
    handle_.reset();
}

bool NamedLock::Held() const
{
    return handle_ != nullptr;
}

bool NamedLock::Take(const std::string& name)
{
    handle_.reset();
    if (name.empty() || name.length() > MAX_PATH)
        return false;
    const std::wstring wide = wxString::FromUTF8(name).ToStdWstring();
    auto handle = std::make_unique<Handle>();
    handle->mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
    // Another holder's mutex is opened, not created: that is the refusal.
    if (!handle->mutex || ::GetLastError() == ERROR_ALREADY_EXISTS)
        return false;
    handle_ = std::move(handle);
    return true;
}
