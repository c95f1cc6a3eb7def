#include "Pindle/log/logger"

#include <wx/datetime.h>
#include <wx/log.h>

namespace {
const char* const kLogHeader = "Pindle/log/logger";
const int kErrorLine = 41;
const int kWarnLine = 44;
const int kDebugLine = 47;

void Emit(const char* marker, const wxString& message, int line, const char* function)
{
    if (!wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
        return;
    wxLogger(wxLOG_Message, kLogHeader, line, function, wxLOG_COMPONENT)
        .Log("%s", Logger::FormatRecord(marker, message));
}
}  // namespace

Logger::File::~File()
{
    if (handle)
        std::fclose(handle);
}

Logger::Logger() = default;

Logger::~Logger()
{
    if (IsOpen()) {
        // Worker records still queued would otherwise go to standard error, not the day log.
        wxLog::FlushActive();
        delete wxLog::SetActiveTarget(new wxLogStderr);
    }
    file_.reset();
}

bool Logger::Open(const wxString& path)
{
    if (IsOpen())
        return false;
    std::FILE* handle = std::fopen(path.fn_str(), "a+");
    if (!handle)
        return false;
    auto file = std::make_shared<File>();
    file->handle = handle;
    file->name = path;
    file_ = file;
    delete wxLog::SetActiveTarget(new wxLogStderr(handle));
    wxLog::SetTimestamp(wxEmptyString);
    wxLog::EnableLogging(true);
    return true;
}

bool Logger::IsOpen() const
{
    return file_ && file_->handle;
}

wxString Logger::FileName() const
{
    return file_ ? file_->name : wxString();
}

wxString Logger::FormatRecord(const wxString& marker, const wxString& message)
{
    return wxDateTime::Now().Format("%y%m%d %H:%M:%S") + marker + message;
}

void Logger::ErrorLog(const wxString& message)
{
    Emit("[E] ", message, kErrorLine, "Logger::ErrorLog");
}

void Logger::WarnLog(const wxString& message)
{
    Emit("[W] ", message, kWarnLine, "Logger::WarnLog");
}

void Logger::DebugLog(const wxString& message)
{
    Emit("[D] ", message, kDebugLine, "Logger::DebugLog");
}
