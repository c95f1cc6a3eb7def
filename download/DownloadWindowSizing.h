#pragma once

#include <wx/string.h>

#include <memory>
#include <vector>

class FileSizer;
class ImageLabel;

// The window's side of sizing a download: the files are sized aside, several at once, while a
// loop of its own keeps the window's events going, and the file label names the last one sized.
class DownloadWindowSizing
{
  public:
    DownloadWindowSizing();
    ~DownloadWindowSizing();
    DownloadWindowSizing(const DownloadWindowSizing&) = delete;
    DownloadWindowSizing& operator=(const DownloadWindowSizing&) = delete;

    // Returns when every file is sized (true) or Stop ended the sizing (false). fileLabel may be
    // null.
    bool Run(const std::vector<wxString>& urls, std::vector<double>& sizes, ImageLabel* fileLabel);
    // Ends a running sizing at once; its loop ends soon after.
    void Stop();
    bool IsRunning() const { return sizer_ != nullptr; }

  private:
    std::unique_ptr<FileSizer> sizer_;
};
