/*
 * Test helpers for wx event pumping, temporary folders, UTF-8 file reads and writes, content
 * comparison, SHA-256 and recording worker events. PumpUntil is the waiting primitive:
 * EventRecorder::WaitFor and WaitForWorkerEnd are built on it, so recorded events only appear
 * while some call is pumping. EventRecorder stamps each event on the sending thread and records it
 * later on the GUI thread, keeping the send time apart from the handling time.
 */
#include "tests/support/TestSupport.h"

#include "download/ThreadEvents.h"

#include <openssl/evp.h>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
// Set through SetHasDisplay and false until then, so code that checks HasDisplay treats an
// unconfigured process as having no display.
bool g_hasDisplay = false;
// Longest single wait for one event, so the predicate and the timeout are rechecked at least this
// often while the loop is idle.
const unsigned long kDispatchSliceMs = 20;
#ifdef _WIN32
const char kSeparator = '\\';
// Names tried before giving up: a clash means another folder took the name meanwhile.
const int kTempNameAttempts = 100;
#else
const char kSeparator = '/';
#endif
}  // namespace

void SetHasDisplay(bool value)
{
    g_hasDisplay = value;
}

bool HasDisplay()
{
    return g_hasDisplay;
}

// Each pass handles pending events and flushes logs before testing pred, and tests pred before the
// clock, so a condition met at the deadline still returns true; a timeout of 0 still tests pred
// once.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs)
{
    std::unique_ptr<wxEventLoopBase> ownLoop;
    std::unique_ptr<wxEventLoopActivator> activator;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Without a display the application is a console one: wxTheApp would cast it to wxApp.
    wxAppConsole* app = wxAppConsole::GetInstance();
    // A loop is created only when none is active; the activator, declared after ownLoop, is
    // destroyed first, deactivating the loop before it is freed.
    if (!loop && app) {
        ownLoop.reset(app->GetTraits()->CreateEventLoop());
        loop = ownLoop.get();
        activator = std::make_unique<wxEventLoopActivator>(loop);
    }
    wxStopWatch watch;
    for (;;) {
        if (app)
            app->ProcessPendingEvents();
        wxLog::FlushActive();
        if (pred())
            return true;
        if (watch.Time() >= timeoutMs)
            return false;
        if (loop)
            loop->DispatchTimeout(kDispatchSliceMs);
    }
}

TempDir::TempDir()
{
#ifdef _WIN32
    // The C runtime has no mkdtemp: a random name that create_directory made itself is as good.
    std::random_device random;
    std::uniform_int_distribution<unsigned long> digits(0, 0xFFFFFFFFul);
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Stops at the first name create_directory made itself; an existing folder makes it return
    // false and another name is tried.
    for (int attempt = 0; attempt < kTempNameAttempts && path_.empty(); ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "brisko-test-%08lx", digits(random));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error))
            path_ = (base / name).string();
    }
    if (path_.empty())
        throw std::runtime_error("cannot create a temporary folder");
#else
    // mkdtemp rewrites the trailing XXXXX of the buffer in place, so pattern then holds the
    // created folder's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "brisko-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
#endif
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when files are locked or already
    // gone.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& relative) const
{
    return path_ + kSeparator + Native(relative);
}

std::string Native(const std::string& path)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', kSeparator);
    return native;
}

bool WaitForWorkerEnd(const EventRecorder& events, Thread*& slot, wxCriticalSection& lock, int timeoutMs)
{
    // Two stages, each with its own full timeout, so the total wait can reach twice timeoutMs; if
    // no final event arrives, the slot is not checked.
    return PumpUntil([&] { return events.Has(ID_DOWNLOAD_COMPLETE) || events.Has(ID_DOWNLOAD_ENDED); }, timeoutMs) &&
           PumpUntil(
               [&] {
                   wxCriticalSectionLocker locker(lock);
                   return slot == nullptr;
               },
               timeoutMs);
}

int64_t FirstDifference(const std::string& got, const std::string& want)
{
    // "abc" against "abd" gives 2, "ab" against "abc" gives 2 (the shorter ends there), and equal
    // strings give kSame.
    const size_t common = std::min(got.size(), want.size());
    for (size_t i = 0; i < common; ++i)
        if (got[i] != want[i])
            return static_cast<int64_t>(i);
    return got.size() == want.size() ? kSame : static_cast<int64_t>(common);
}

std::string Sha256Hex(const std::string& data)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), value, &length, EVP_sha256(), nullptr);
    std::string hex;
    const char* const digits = "0123456789abcdef";
    // High nibble first, two characters per byte: the byte 0xA7 becomes "a7", so 32 digest bytes
    // give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[value[i] >> 4];
        hex += digits[value[i] & 0x0F];
    }
    return hex;
}

// Names are UTF-8: on Windows a narrow name would go through the ANSI code page.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    const std::filesystem::path name = std::filesystem::u8path(path);
    std::filesystem::create_directories(name.parent_path());
    // Truncates any existing file, so the file ends up holding exactly content.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
}

EventRecorder::EventRecorder()
{
    // Runs on the GUI thread when the pumped loop dispatches the event; adding the stamped
    // milliseconds to created_ gives back the moment QueueEvent ran.
    Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
        const auto sent = created_ + std::chrono::milliseconds(event.GetTimestamp());
        events_.push_back({event.GetId(), event.GetPayload<Status>(), sent});
        if (onEvent)
            onEvent(events_.back());
    });
}

// Runs on the sending thread; the event's own time stamp field carries the moment along.
void EventRecorder::QueueEvent(wxEvent* event)
{
    // Milliseconds since this recorder was created, which fits the long time stamp field that an
    // absolute clock value might not.
    const auto sinceCreated = std::chrono::steady_clock::now() - created_;
    event->SetTimestamp(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceCreated).count()));
    wxEvtHandler::QueueEvent(event);
}

bool EventRecorder::Has(int id) const
{
    for (const Entry& entry : events_)
        if (entry.id == id)
            return true;
    return false;
}

bool EventRecorder::WaitFor(int id, int timeoutMs)
{
    return PumpUntil([&] { return Has(id); }, timeoutMs);
}

std::vector<int> EventRecorder::Codes() const
{
    std::vector<int> codes;
    // One code per recorded event, in the order the events were handled.
    for (const Entry& entry : events_)
        codes.push_back(entry.status.GetCode());
    return codes;
}

}  // namespace testsupport
