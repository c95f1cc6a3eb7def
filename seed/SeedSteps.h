#pragma once

#include <functional>
#include <memory>
#include <string>

class PostHTTP;

// The download-status key and the report steps that depend on it. Used by one thread at a time.
class SeedSteps
{
  public:
    enum Kind { POST_START, POST_SEED, POST_END };

    // Which report endpoints the configuration names (an entry with an empty URL counts as
    // missing), and the key URL (empty when there is none).
    struct Endpoints
    {
        std::string keyUrl;
        bool postStart = false;
        bool postSeed = false;
        bool postEnd = false;
    };

    SeedSteps();
    SeedSteps(const Endpoints& endpoints, const std::string& caBundle);
    ~SeedSteps();
    SeedSteps(SeedSteps&&) noexcept;
    SeedSteps& operator=(SeedSteps&&) noexcept;

    // Replaces the key with the collector's answer, or empties it after logging why.
    // abortCheck is polled while the request runs; true abandons it.
    void RequestKey(const std::function<bool()>& abortCheck = {});
    // Logs what keeps the step of this kind from being taken; sends nothing.
    void Step(Kind kind) const;
    void ClearKey() { key_.clear(); }
    // The key requests' phase time-out; 0 keeps PostHTTP's own.
    void SetPhaseTimeoutMs(long ms) { phaseTimeoutMs_ = ms; }
    const std::string& Key() const { return key_; }

    static const char* KindName(Kind kind);

  private:
    Endpoints endpoints_;
    std::string caBundle_;
    std::string key_;
    // One client for every key request: a request per file start must not cost a connection.
    std::unique_ptr<PostHTTP> post_;
    long phaseTimeoutMs_ = 0;
};
