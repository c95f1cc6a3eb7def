#pragma once

#include <functional>
#include <memory>
#include <string>

struct UrlParts;

// The system's HTTP client under one JSON post to a collector: a session opened once and
// exchanges over it. Each step that fails names itself with a fixed text ("FAILED
// WinHttpConnect[%ld]" and the like) and a code of the client.
class PostTransport
{
  public:
    struct Settings
    {
        std::string userAgent;
        std::string contentTypeHeader;
        // CA file for TLS verification; empty uses the system's store.
        std::string caBundle;
        long phaseTimeoutMs = 0;
    };
    struct Failure
    {
        const char* format = nullptr; // one "%ld" for the code
        long code = 0;
    };

    explicit PostTransport(Settings settings);
    ~PostTransport();
    PostTransport(const PostTransport&) = delete;
    PostTransport& operator=(const PostTransport&) = delete;

    // Opens the session; false with *failure set.
    bool Open(Failure* failure);
    // POSTs body to url (parts: its split, nullptr when it does not split). True only for status
    // 200 with the whole body read into *response. abortCheck is polled while the exchange runs;
    // true abandons it.
    bool Exchange(const std::string& url, const UrlParts* parts, const std::string& body,
                  const std::function<bool()>& abortCheck, std::string* response, Failure* failure);

  private:
    struct Session;

    Settings settings_;
    std::unique_ptr<Session> session_;
};
