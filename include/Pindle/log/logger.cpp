#include "Pindle/log/logger"

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/thread.h>
#include <wx/wxcrt.h>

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

// The day log's target. The toolkit deletes the active target in its clean-up, before the
// application's services (and this logger) are destroyed: worker records still queued then are
// written here first, or they would end on standard error. It keeps the file open until then.
class Logger::FileTarget : public wxLogStderr
{
public:
    explicit FileTarget(const std::shared_ptr<File>& file) : wxLogStderr(file->handle), file_(file) {}
    ~FileTarget() override
    {
        // Queued records can only be written out from the GUI thread, through the active target.
        if (!wxThread::IsMain())
            return;
        wxLog* const previous = wxLog::SetActiveTarget(this);
        wxLog::FlushActive();
        wxLog::SetActiveTarget(previous);
    }

private:
    std::shared_ptr<File> file_;
};

Logger::File::~File()
{
    if (handle)
        std::fclose(handle);
}

Logger::Logger() = default;

Logger::~Logger()
{
    if (IsOpen()) {
        // Deleting the file target writes the worker records still queued into the file.
        delete wxLog::SetActiveTarget(new wxLogStderr);
    }
    file_.reset();
}

bool Logger::Open(const wxString& path)
{
    if (IsOpen())
        return false;
    // Binary: records end in "\n" alone on every system, not "\r\n" on Windows.
    std::FILE* handle = wxFopen(path, "a+b");
    if (!handle)
        return false;
    auto file = std::make_shared<File>();
    file->handle = handle;
    file->name = path;
    file_ = file;
    delete wxLog::SetActiveTarget(new FileTarget(file));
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
