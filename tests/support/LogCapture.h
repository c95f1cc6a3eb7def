#pragma once

#include <wx/log.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Becomes the active log target while it lives and keeps every record as "[E] text" (the time
// stamp cut off). Records of worker threads arrive when the GUI thread flushes the log
// (PumpUntil does).
class LogCapture : public wxLog
{
  public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Both flush the log first, so call them on the GUI thread.
    std::vector<std::string> Lines() const;
    // Number of records equal to this text, for example "[E] Insufficient key".
    size_t Count(const std::string& record) const;
    void Clear();

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

  private:
    wxLog* previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace testsupport
