#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// The parts of a URL that one post uses.
struct UrlParts
{
    std::string scheme; // as written in the URL
    std::string host;
    std::string path;
    std::string extra;  // query with its leading "?"
    uint16_t port = 0;  // the scheme's default port when the URL names none
    std::string object; // path followed by extra
};

// One blocking JSON POST to a collector endpoint. Nothing is thrown and nothing is logged:
// the caller sees a success flag, and the text of the last failure for diagnosis.
class PostHTTP
{
  public:
    static const char* const kUserAgent;
    static const char* const kContentTypeHeader;
    static const long kPhaseTimeoutMs = 5000;

    // caBundle: CA file for TLS verification; empty uses the system's store.
    explicit PostHTTP(std::string caBundle = std::string());
    virtual ~PostHTTP();
    PostHTTP(const PostHTTP&) = delete;
    PostHTTP& operator=(const PostHTTP&) = delete;

    // True only for status 200 with the whole body read into response; on failure response
    // keeps what it held. An empty body is never sent.
    bool Post(const std::string& url, const std::string& body, std::string& response);

    // Polled while an exchange runs; returning true abandons it (the post fails).
    void SetAbortCheck(std::function<bool()> check) { abortCheck_ = std::move(check); }
    // Lowered by tests, so that a silent collector fails in moments; set it before the first post.
    void SetPhaseTimeoutMs(long ms) { phaseTimeoutMs_ = ms; }
    long PhaseTimeoutMs() const { return phaseTimeoutMs_; }
    const std::string& LastFailure() const { return lastFailure_; }

    // Only "http" and "https" URLs with a host split; the scheme is matched without regard to case.
    static bool SplitUrl(const std::string& url, UrlParts& parts);

  private:
    struct Handles;

    bool Fail(const char* format, long code);
    void Close();

    std::string caBundle_;
    std::unique_ptr<Handles> handles_;
    std::function<bool()> abortCheck_;
    long phaseTimeoutMs_ = kPhaseTimeoutMs;
    std::string lastFailure_;
};
