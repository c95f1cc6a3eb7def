/*
 * Sizes a download's files on another thread while a local event loop, polled every 20 ms, keeps
 * the window responsive. The sizer's callback stores the last URL under a mutex; the timer reads
 * it for the label and ends the loop once sizing has finished. sizer_ exists only while Run runs,
 * which is what IsRunning and Stop rely on.
 */
#include "download/DownloadWindowSizing.h"

#include "download/FileSizer.h"
#include "download/ResumerInfo.h"
#include "ui/ImageLabel.h"

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <future>
#include <mutex>

namespace {
// How often the window looks at the length queries: their progress and their end.
const int kSizingPollMs = 20;
} // namespace

DownloadWindowSizing::DownloadWindowSizing() = default;

DownloadWindowSizing::~DownloadWindowSizing() = default;

bool DownloadWindowSizing::Run(const std::vector<wxString>& urls, std::vector<double>& sizes, ImageLabel* fileLabel)
{
    sizer_ = std::make_unique<FileSizer>();
    std::mutex lastMutex;
    wxString last;
    FileSizer& sizer = *sizer_;
    // urls, sizes, last and lastMutex are captured by reference; they outlive the thread because
    // sizing.get() waits.
    auto sizing = std::async(std::launch::async, [&] {
        return sizer.Run(urls, sizes, [&](size_t, size_t, const wxString& url) {
            const std::lock_guard<std::mutex> lock(lastMutex);
            last = url;
        });
    });
    {
        wxGUIEventLoop loop;
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            {
                // The label is read under the same lock the callback writes with, so last never
                // changes mid-read.
                const std::lock_guard<std::mutex> lock(lastMutex);
                if (fileLabel && !last.empty())
                    fileLabel->SetText(ResumerInfo::FileNameOfUrl(last));
            }
            if (sizing.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                loop.ScheduleExit();
        });
        poll.Start(kSizingPollMs);
        loop.Run();
    }
    const bool complete = sizing.get();
    // Reset after get, so a Stop after Run has returned does nothing.
    sizer_.reset();
    return complete;
}

void DownloadWindowSizing::Stop()
{
    if (sizer_)
        sizer_->Stop();
}
