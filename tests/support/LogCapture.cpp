/*
 * Redirects wxWidgets logging into a list of strings for a test to inspect. The constructor
 * installs the object as the active target, and the destructor flushes and puts the previous
 * target back. DoLogRecord strips the time stamp and appends under the mutex. Lines and Count
 * flush first, so records queued by worker threads are delivered before they are read.
 */
#include "tests/support/LogCapture.h"

#include <algorithm>

namespace testsupport {

namespace {
// "%y%m%d %H:%M:%S" in front of every record.
const size_t kStampLength = 15;
} // namespace

LogCapture::LogCapture() : previous_(wxLog::SetActiveTarget(this))
{
    wxLog::EnableLogging(true);
}

LogCapture::~LogCapture()
{
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous_);
}

void LogCapture::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&)
{
    std::string line = message.utf8_string();
    // A line of at least 15 characters with '[' just after the stamp loses the stamp; any other
    // line is kept whole.
    if (line.size() >= kStampLength && line[kStampLength] == '[')
        line.erase(0, kStampLength);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> LogCapture::Lines() const
{
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

size_t LogCapture::Count(const std::string& record) const
{
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), record));
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

} // namespace testsupport
