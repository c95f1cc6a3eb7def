#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A loopback HTTP server that misbehaves at the socket level, where the regular test server
// cannot: it accepts and never answers, trickles its answer, sends without end, or redirects to
// itself. Every connection ends at once when the server is destroyed.
class StubbornServer
{
  public:
    enum Mode {
        SILENT,        // reads the request, never answers
        TRICKLE,       // a 200 answer with a long body, one byte every trickleMs, headers included
        ENDLESS,       // a 200 answer without length whose body never ends
        REDIRECT_LOOP, // every request is sent to itself again
    };

    explicit StubbornServer(Mode mode, int trickleMs = 2000);
    ~StubbornServer();
    StubbornServer(const StubbornServer&) = delete;
    StubbornServer& operator=(const StubbornServer&) = delete;

    std::string Url(const std::string& path) const;
    // The first request is answered normally, 200 with this body; the later ones misbehave.
    // Before the first request only.
    void AnswerFirst(const std::string& body) { firstAnswer_ = body; }
    int Connections() const { return connections_.load(); }
    int Requests() const { return requests_.load(); }

  private:
#ifdef _WIN32
    using Socket = std::uintptr_t; // a SOCKET
    static constexpr Socket kNoSocket = ~Socket(0);
#else
    using Socket = int;
    static constexpr Socket kNoSocket = -1;
#endif
    void Accept();
    void Serve(Socket client);
    // Waits up to ms for the socket to be readable (or the server to stop); false on stop.
    bool WaitReadable(Socket fd, int ms) const;
    // Waits up to ms for the stop; true when it came.
    bool WaitStop(int ms) const;
    bool SendAll(Socket fd, const std::string& bytes) const;

    Mode mode_;
    int trickleMs_;
    Socket listener_ = kNoSocket;
    int port_ = 0;
    // Readable once the server stops: a pipe, or on Windows a loopback datagram socket that the
    // destructor sends to (Winsock polls sockets only).
    Socket wake_[2] = {kNoSocket, kNoSocket};
    std::string firstAnswer_;
    std::atomic<bool> answered_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::thread acceptor_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

} // namespace testsupport
