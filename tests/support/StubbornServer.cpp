/*
 * Runs a loopback TCP listener whose acceptor thread starts one thread per connection. Each
 * connection thread reads HTTP requests up to the blank line and answers them as the mode says;
 * one request can first get a normal answer. Every blocking wait also polls a wake handle, which
 * the destructor makes readable after it sets stopping_, so the acceptor and all connection
 * threads return and can be joined. On POSIX the wake handle is a pipe; on Windows it is a pair of
 * bound UDP loopback sockets, because WSAPoll accepts only sockets.
 */
#include "tests/support/StubbornServer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {
const int kBacklog = 16;
// A request head that has not ended within 64 KiB is handled as if it were complete.
const size_t kRequestLimit = 64 * 1024;
const size_t kEndlessBlock = 64 * 1024;
// The poll slice of SendAll: a blocked send checks stopping_ again at least this often.
const int kEndlessWaitMs = 100;
const char* const kTrickleAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
const char* const kEndlessHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Connection: close\r\n\r\n";

#ifdef _WIN32
using Length = int;
const int kNoSignal = 0; // Winsock raises no signal on a closed peer
const WORD kWinsockVersion = MAKEWORD(2, 2);

int PollSockets(pollfd* fds, ULONG count, int ms)
{
    return ::WSAPoll(fds, count, ms);
}

void CloseSocket(SOCKET socket)
{
    ::closesocket(socket);
}

SOCKET LoopbackSocket(int type)
{
    // Bound to port 0, so the system picks a free loopback port.
    const SOCKET socket = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket == INVALID_SOCKET || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    return socket;
}
#else
using Length = socklen_t;
const int kNoSignal = MSG_NOSIGNAL;

int PollSockets(pollfd* fds, nfds_t count, int ms)
{
    return ::poll(fds, count, ms);
}

void CloseSocket(int socket)
{
    ::close(socket);
}
#endif
} // namespace

StubbornServer::StubbornServer(Mode mode, int trickleMs) : mode_(mode), trickleMs_(trickleMs)
{
#ifdef _WIN32
    WSADATA data;
    if (::WSAStartup(kWinsockVersion, &data) != 0)
        throw std::runtime_error("WSAStartup failed");
    // Only wake_[0] is polled; wake_[1] is used just to send the wake datagram to it.
    wake_[0] = LoopbackSocket(SOCK_DGRAM);
    wake_[1] = LoopbackSocket(SOCK_DGRAM);
    listener_ = LoopbackSocket(SOCK_STREAM);
    if (::listen(listener_, kBacklog) != 0)
        throw std::runtime_error("cannot listen on loopback");
    sockaddr_in address{};
#else
    if (pipe(wake_) != 0)
        throw std::runtime_error("pipe failed");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads the chosen port back.
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, kBacklog) != 0)
        throw std::runtime_error("cannot listen on loopback");
#endif
    Length length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

StubbornServer::~StubbornServer()
{
    // Set before the wake byte is sent, so a thread woken by it, or one that checks stopping_
    // between polls, sees the stop.
    stopping_ = true;
    const char byte = 0;
#ifdef _WIN32
    sockaddr_in wake{};
    int length = sizeof wake;
    getsockname(wake_[0], reinterpret_cast<sockaddr*>(&wake), &length);
    ::sendto(wake_[1], &byte, 1, 0, reinterpret_cast<sockaddr*>(&wake), length);
#else
    (void)!write(wake_[1], &byte, 1);
#endif
    // The acceptor is joined first, so threads_ no longer grows while the connection threads are
    // joined.
    acceptor_.join();
    {
        std::lock_guard<std::mutex> guard(threadsMutex_);
        for (std::thread& thread : threads_)
            thread.join();
    }
    // The sockets are closed only after every thread that polls them has ended.
    CloseSocket(listener_);
    CloseSocket(wake_[0]);
    CloseSocket(wake_[1]);
#ifdef _WIN32
    ::WSACleanup();
#endif
}

std::string StubbornServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool StubbornServer::WaitReadable(Socket fd, int ms) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = PollSockets(fds, 2, ms);
    // The wake byte is never read, so once it arrives every later wait returns false at once. A
    // timeout that comes without a stop still counts as readable.
    if (stopping_ || (ready > 0 && fds[1].revents))
        return false;
    return true;
}

bool StubbornServer::WaitStop(int ms) const
{
    pollfd fds = {wake_[0], POLLIN, 0};
    // Zero means the time ran out with no stop.
    return PollSockets(&fds, 1, ms) != 0;
}

bool StubbornServer::SendAll(Socket fd, const std::string& bytes) const
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (stopping_)
            return false;
        pollfd out = {fd, POLLOUT, 0};
        // Waits for room in the send buffer in 100 ms slices, so a peer that stops reading cannot
        // keep the destructor waiting.
        if (PollSockets(&out, 1, kEndlessWaitMs) <= 0)
            continue;
        // On POSIX, MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
        const auto n = send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kNoSignal);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void StubbornServer::Accept()
{
    for (;;) {
        if (!WaitReadable(listener_, -1))
            return;
#ifdef _WIN32
        const Socket client = ::accept(listener_, nullptr, nullptr);
#else
        const Socket client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
#endif
        // A failed accept is skipped, and the loop waits for the next connection.
        if (client == kNoSocket)
            continue;
        ++connections_;
        std::lock_guard<std::mutex> guard(threadsMutex_);
        // Each thread closes its own client socket when Serve returns; the destructor joins all of
        // them.
        threads_.emplace_back([this, client] {
            Serve(client);
            CloseSocket(client);
        });
    }
}

void StubbornServer::Serve(Socket client)
{
    for (;;) {
        // One request: everything up to the blank line, and whatever body came with it.
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestLimit) {
            if (!WaitReadable(client, -1))
                return;
            char buffer[4096];
            const auto n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        ++requests_;
        // The target is the second word of the request line: "GET /loop HTTP/1.1" gives "/loop".
        const size_t space = request.find(' ');
        const size_t end = request.find(' ', space + 1);
        const std::string target = request.substr(space + 1, end - space - 1);
        // exchange lets exactly one request, on any connection, get the normal answer; continue
        // then reads that connection's next request.
        if (!firstAnswer_.empty() && !answered_.exchange(true)) {
            if (!SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(firstAnswer_.size()) +
                                     "\r\n\r\n" + firstAnswer_))
                return;
            continue;
        }
        switch (mode_) {
        case SILENT:
            // Reads and discards whatever the client sends, never answering, until the client
            // closes or the server stops.
            while (WaitReadable(client, -1)) {
                char buffer[4096];
                if (recv(client, buffer, sizeof buffer, 0) <= 0)
                    return;
            }
            return;
        case TRICKLE:
            // The 44 bytes of headers are trickled too: at the default 2000 ms, the 17-byte status
            // line alone takes 34 s.
            for (const char byte : std::string(kTrickleAnswer) + std::string(1000000, 't')) {
                if (!SendAll(client, std::string(1, byte)))
                    return;
                if (WaitStop(trickleMs_))
                    return;
            }
            return;
        case ENDLESS: {
            if (!SendAll(client, kEndlessHeaders))
                return;
            const std::string block(kEndlessBlock, 'e');
            // Sends blocks until a send fails or the server stops.
            while (SendAll(client, block)) {
            }
            return;
        }
        case REDIRECT_LOOP:
            // Location is the request's own target, so each follow-up request comes back here;
            // break keeps the connection open for it.
            if (!SendAll(client, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"))
                return;
            break;
        }
    }
}

} // namespace testsupport
