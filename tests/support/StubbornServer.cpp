#include "tests/support/StubbornServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {
const int kBacklog = 16;
const size_t kRequestLimit = 64 * 1024;
const size_t kEndlessBlock = 64 * 1024;
const int kEndlessWaitMs = 100;
const char* const kTrickleAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
const char* const kEndlessHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                    "Connection: close\r\n\r\n";
} // namespace

StubbornServer::StubbornServer(Mode mode, int trickleMs) : mode_(mode), trickleMs_(trickleMs)
{
    if (pipe(wake_) != 0)
        throw std::runtime_error("pipe failed");
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, kBacklog) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

StubbornServer::~StubbornServer()
{
    stopping_ = true;
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    acceptor_.join();
    {
        std::lock_guard<std::mutex> guard(threadsMutex_);
        for (std::thread& thread : threads_)
            thread.join();
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string StubbornServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool StubbornServer::WaitReadable(int fd, int ms) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, ms);
    if (stopping_ || (ready > 0 && fds[1].revents))
        return false;
    return true;
}

bool StubbornServer::SendAll(int fd, const std::string& bytes) const
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (stopping_)
            return false;
        pollfd out = {fd, POLLOUT, 0};
        if (poll(&out, 1, kEndlessWaitMs) <= 0)
            continue;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++connections_;
        std::lock_guard<std::mutex> guard(threadsMutex_);
        threads_.emplace_back([this, client] {
            Serve(client);
            close(client);
        });
    }
}

void StubbornServer::Serve(int client)
{
    for (;;) {
        // One request: everything up to the blank line, and whatever body came with it.
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestLimit) {
            if (!WaitReadable(client, -1))
                return;
            char buffer[4096];
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t space = request.find(' ');
        const size_t end = request.find(' ', space + 1);
        const std::string target = request.substr(space + 1, end - space - 1);
        if (!firstAnswer_.empty() && !answered_.exchange(true)) {
            if (!SendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(firstAnswer_.size()) +
                                     "\r\n\r\n" + firstAnswer_))
                return;
            continue;
        }
        switch (mode_) {
        case SILENT:
            while (WaitReadable(client, -1)) {
                char buffer[4096];
                if (recv(client, buffer, sizeof buffer, 0) <= 0)
                    return;
            }
            return;
        case TRICKLE:
            for (const char byte : std::string(kTrickleAnswer) + std::string(1000000, 't')) {
                if (!SendAll(client, std::string(1, byte)))
                    return;
                pollfd fds = {wake_[0], POLLIN, 0};
                if (poll(&fds, 1, trickleMs_) != 0)
                    return;
            }
            return;
        case ENDLESS: {
            if (!SendAll(client, kEndlessHeaders))
                return;
            const std::string block(kEndlessBlock, 'e');
            while (SendAll(client, block)) {
            }
            return;
        }
        case REDIRECT_LOOP:
            if (!SendAll(client, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"))
                return;
            break;
        }
    }
}

} // namespace testsupport
