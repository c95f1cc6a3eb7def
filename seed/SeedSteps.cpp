/*
 * Holds the download-status key for one reporting session. RequestKey fetches the key over one
 * reused PostHTTP client and parses the reply. Step checks whether a report of each kind could be
 * taken with the key and logs why when it cannot. A failed request always leaves the key empty, so
 * every later Step logs "Insufficient key" until a request succeeds.
 */
#include "seed/SeedSteps.h"

#include "Pindle/log/logger"
#include "seed/PostHTTP.h"
#include "seed/SeedMessages.h"

SeedSteps::SeedSteps() = default;

SeedSteps::SeedSteps(const Endpoints& endpoints, const std::string& caBundle)
    : endpoints_(endpoints), caBundle_(caBundle)
{
}

SeedSteps::~SeedSteps() = default;
SeedSteps::SeedSteps(SeedSteps&&) noexcept = default;
SeedSteps& SeedSteps::operator=(SeedSteps&&) noexcept = default;

const char* SeedSteps::KindName(Kind kind)
{
    switch (kind) {
    case POST_START:
        return "poststart";
    case POST_SEED:
        return "postseed";
    case POST_END:
        return "postend";
    }
    return "";
}

void SeedSteps::RequestKey(const std::function<bool()>& abortCheck)
{
    // The key is cleared first, so every early return below leaves no key from the previous file.
    key_.clear();
    if (endpoints_.keyUrl.empty()) {
        Logger::ErrorLog("Can't request download status key");
        return;
    }
    // The client is made on first use, so a phase time-out set after that point never reaches it.
    if (!post_) {
        post_ = std::make_unique<PostHTTP>(caBundle_);
        if (phaseTimeoutMs_ > 0)
            post_->SetPhaseTimeoutMs(phaseTimeoutMs_);
    }
    post_->SetAbortCheck(abortCheck);
    std::string response;
    // The abort check is tested once before posting, so a request made after the stop sends
    // nothing.
    const bool abandoned = abortCheck && abortCheck();
    if (abandoned || !post_->Post(endpoints_.keyUrl, kDownloadStatusKeyRequest, response)) {
        Logger::ErrorLog("Fail to request download status key");
        return;
    }
    DownloadStatusKeyReply reply;
    if (!ReadDownloadStatusKeyReply(response, reply)) {
        Logger::ErrorLog("Fail to get download status key(Invalid response)");
        return;
    }
    if (!reply.result) {
        Logger::ErrorLog("Fail to get download status key(Invalid result)");
        return;
    }
    key_ = reply.key;
}

void SeedSteps::Step(Kind kind) const
{
    if (key_.empty()) {
        Logger::ErrorLog("Insufficient key");
        return;
    }
    const bool present = kind == POST_START  ? endpoints_.postStart
                         : kind == POST_SEED ? endpoints_.postSeed
                                             : endpoints_.postEnd;
    if (!present) {
        Logger::ErrorLog(wxString("Fail to find seed url for ") + KindName(kind));
        return;
    }
    // An end step also logs when the postseed URL is missing, even if postend is present.
    if (kind == POST_END && !endpoints_.postSeed)
        Logger::ErrorLog("Fail to find seed url for postseed on ending");
}
