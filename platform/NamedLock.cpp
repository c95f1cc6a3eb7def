#include "platform/NamedLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

// A socket bound to a name in the abstract namespace: the name is machine-wide (for every
// user), and the kernel drops it with the last descriptor, so a killed holder leaves no
// stale lock. Close-on-exec keeps programs started by us from inheriting the lock.
struct NamedLock::Handle
{
    int socket = -1;
    ~Handle()
    {
        if (socket >= 0)
            ::close(socket);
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
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The leading NUL of sun_path selects the abstract namespace.
    const size_t room = sizeof(address.sun_path) - 1;
    if (name.length() == 0 || name.length() > room)
        return false;
    std::memcpy(address.sun_path + 1, name.data(), name.length());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.length());

    auto handle = std::make_unique<Handle>();
    handle->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle->socket < 0)
        return false;
    if (::bind(handle->socket, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return false;
    handle_ = std::move(handle);
    return true;
}
