#pragma once

#include "download/CURLer.h"
#include "download/TransferLimits.h"

#include <curl/curl.h>
#include <wx/string.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Sizes the files of a download side by side over one multi handle, each by the rules of
// CURLer::GetAnnouncedLength: a length query, then a first-byte request where it tells none;
// -1 where neither tells it, with both failures logged.
class FileSizer
{
public:
    // More at once gains little against one host and looks like a flood to some.
    static constexpr size_t kMaxInFlight = 8;
    // Told after each file: how many are sized, of how many, and which one was.
    using Progress = std::function<void(size_t sized, size_t total, const wxString& url)>;

    explicit FileSizer(const TransferLimits& limits = TransferLimits());
    ~FileSizer();
    FileSizer(const FileSizer&) = delete;
    FileSizer& operator=(const FileSizer&) = delete;

    // Blocks the calling thread until every file is sized (true; sizes[i] for urls[i]) or Stop
    // was called (false; sizes then incomplete).
    bool Run(const std::vector<wxString>& urls, std::vector<double>& sizes, const Progress& progress = {});
    // From any thread: Run returns at once, its requests abandoned.
    void Stop();

private:
    struct MultiDeleter
    {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };
    class Query;

    CURLer curler_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::atomic<bool> stopped_{false};
};
