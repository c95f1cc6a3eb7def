#pragma once

#include <wx/string.h>

#include <cstdint>

// Status codes carried by worker events.
enum StatusCode : int32_t {
    STATUS_FILE_START = 1,
    STATUS_FILE_RESUME = 2,
    STATUS_PROGRESS = 3,
    STATUS_PAUSED = 10,
    STATUS_FILE_DONE = 20,
    STATUS_ENDED = 21,
    STATUS_UNCOMPRESS_START = 25,
    STATUS_UNCOMPRESS_PROGRESS = 26,
    STATUS_UNCOMPRESS_ENDED = 27,
    STATUS_UNCOMPRESS_COMPLETE = 28,
    STATUS_ERROR = 30,
};

// The progress record copied into every worker event.
class Status
{
public:
    Status() = default;
    Status(uint64_t totalSize, uint64_t totalDone, uint64_t speed, uint64_t fileSize, uint64_t fileDone,
           const wxString& url, const wxString& group);

    void SetCode(int32_t code) { code_ = code; }
    void SetMessage(const wxString& message) { message_ = message; }
    void SetTotalSize(uint64_t value) { totalSize_ = value; }
    void SetTotalDone(uint64_t value) { totalDone_ = value; }
    void SetUrl(const wxString& url) { url_ = url; }

    int32_t GetCode() const { return code_; }
    uint64_t GetTotalSize() const { return totalSize_; }
    uint64_t GetTotalDone() const { return totalDone_; }
    uint64_t GetSpeed() const { return speed_; }
    uint64_t GetFileSize() const { return fileSize_; }
    uint64_t GetFileDone() const { return fileDone_; }
    const wxString& GetUrl() const { return url_; }
    const wxString& GetGroup() const { return group_; }
    const wxString& GetMessage() const { return message_; }

    // Whole percent done, truncated; may exceed 100 when the total is overrun.
    int32_t Percent() const;
    // The same for any pair of counts: 0 for a zero total, the int32 maximum for an overrun too
    // large to convert.
    static int32_t PercentOf(uint64_t done, uint64_t total);
    // Milliseconds left at the current speed; 0 when the total or speed is unknown.
    uint64_t RemainingMs() const;

private:
    int32_t code_ = 0;
    uint64_t totalSize_ = 0;
    uint64_t totalDone_ = 0;
    uint64_t speed_ = 0;
    uint64_t fileSize_ = 0;
    uint64_t fileDone_ = 0;
    wxString url_;
    wxString group_;
    wxString message_;
};
