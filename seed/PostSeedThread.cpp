/*
 * Worker thread that drains SeedJobQueue and posts each report job to the collector URL as
 * Base64-encoded JSON. A registration reply supplies the seqUid that later reports carry. Whenever
 * seqUid_ is still empty after a report, reporting is switched off. The loop ends when ProcessJob
 * throws a command or a stop_error is caught, and reports dropped under the abandon flag are
 * logged on exit.
 */
#include "seed/PostSeedThread.h"

#include "Pindle/log/logger"
#include "download/Errors.h"
#include "seed/Base64.h"
#include "seed/PostHTTP.h"
#include "seed/SeedJobQueue.h"
#include "seed/SeedMessages.h"

#include <exception>

PostSeedThread::PostSeedThread(SeedJobQueue& queue, bool enabled, const std::string& service,
                               const std::string& url, Thread** slot, wxEvtHandler* window,
                               wxCriticalSection* ownerLock, const std::string& caBundle,
                               const std::atomic<bool>* abandon)
    : Thread(slot, ownerLock, window), queue_(queue), enabled_(enabled), service_(service), url_(url),
      caBundle_(caBundle), abandon_(abandon)
{
}

PostSeedThread::~PostSeedThread()
{
    ReleaseSlot();
}

// The loop has no normal exit; catching the thrown command or stop_error is how it stops.
wxThread::ExitCode PostSeedThread::Entry()
{
    try {
        for (;;)
            ProcessJob();
    } catch (tJOB::tCOMMANDS) {
    } catch (const stop_error&) {
    }
    if (dropped_ > 0)
        Logger::ErrorLog(wxString::Format("Seed reports dropped at close : %d", dropped_));
    return 0;
}

void PostSeedThread::ProcessJob()
{
    // Blocks until a job is queued.
    const tJOB job = queue_.Take();
    switch (job.command) {
    case tJOB::CMD_REGISTER:
    case tJOB::CMD_DOWNLOAD_START:
    case tJOB::CMD_DOWNLOAD_COMPLETE:
    case tJOB::CMD_DOWNLOAD_END:
    case tJOB::CMD_DOWNLOAD_ERROR:
        Report(job.command, job.text);
        break;
    default:
        throw tJOB::CMD_STOP;
    }
}

void PostSeedThread::Report(tJOB::tCOMMANDS command, const wxString& text)
{
    if (!enabled_)
        return;
    // Once the abandon flag is raised, each remaining report only counts as dropped.
    if (Abandoned()) {
        ++dropped_;
        return;
    }
    // Reports never stop anything: whatever goes wrong counts as a failed post.
    try {
        SeedInfo info;
        info.service = service_;
        info.functionType = command;
        info.time = SeedTime(wxDateTime::UNow());
        std::string report;
        // A registration carries no sequence id or message. Other reports send the current seqUid_
        // and the job text as UTF-8.
        if (command == tJOB::CMD_REGISTER) {
            report = MakeSeedReport(info, SeedRegisterFunction());
        } else {
            SeedFunction function;
            function.seqUid = seqUid_;
            function.message = text.utf8_string();
            report = MakeSeedReport(info, function);
        }
        std::string response;
        PostHTTP post(caBundle_);
        // Each report builds its own client, with the abort check tied to the abandon flag so that
        // a post in flight is cut when the flag is raised.
        post.SetAbortCheck([this] { return Abandoned(); });
        const bool posted = post.Post(url_, Base64Encode(report), response);
        // A failure under the abandon flag counts as dropped; other failures pass silently.
        if (!posted && Abandoned())
            ++dropped_;
        if (posted && command == tJOB::CMD_REGISTER && !response.empty()) {
            SeedInfo replyInfo;
            SeedResult result;
            // The reply is Base64 like the request. seqUid_ changes only for a reply that parses
            // and carries kRegistrationSuccess.
            if (ReadRegistrationReply(Base64Decode(response), replyInfo, result) &&
                result.resultCode == kRegistrationSuccess)
                seqUid_ = result.seqUid;
        }
    } catch (const std::exception&) {
    }
    // Also reached when the first job is not a registration, which disables reporting as well.
    if (seqUid_.empty())
        enabled_ = false;
}
