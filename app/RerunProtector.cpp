#include "app/RerunProtector.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {
const char* const kGlobalPrefix = "Global\\";
} // namespace

// A socket bound to a name in the abstract namespace: the name is machine-wide (for every
// user), and the kernel drops it with the last descriptor, so a killed holder leaves no
// stale lock. Close-on-exec keeps programs started by us from inheriting the lock.
struct RerunProtector::Handle
{
    int socket = -1;
    ~Handle()
    {
        if (socket >= 0)
            ::close(socket);
    }
};

RerunProtector::RerunProtector() = default;

RerunProtector::~RerunProtector() = default;

wxString RerunProtector::FullName(const wxString& name)
{
    return kGlobalPrefix + name;
}

bool RerunProtector::TakeLock(const wxString& name)
{
    handle_.reset();
    const std::string fullName = FullName(name).utf8_string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The leading NUL of sun_path selects the abstract namespace.
    const size_t room = sizeof(address.sun_path) - 1;
    if (fullName.length() == 0 || fullName.length() > room)
        return false;
    std::memcpy(address.sun_path + 1, fullName.data(), fullName.length());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + fullName.length());

    auto handle = std::make_unique<Handle>();
    handle->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle->socket < 0)
        return false;
    if (::bind(handle->socket, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return false;
    handle_ = std::move(handle);
    return true;
}
