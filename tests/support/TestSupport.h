#pragma once

#include "download/Status.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <cstdint>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class Thread;

namespace testsupport {

// True when the test process runs with a display (the GUI toolkit was initialised).
bool HasDisplay();

// Runs the event loop until pred() holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // With the system's own separator throughout, as the program writes its paths.
    std::string File(const std::string& relative) const;

private:
    std::string path_;
};

// A path written with "/" as the system writes it: with "\\" on Windows.
std::string Native(const std::string& path);

// Paths in UTF-8.
std::string ReadFile(const std::string& path);
// Where two contents first differ; kSame when they are equal. For big files, whose failure
// message would otherwise print both whole.
const int64_t kSame = -1;
int64_t FirstDifference(const std::string& got, const std::string& want);
// Lower-case hex SHA-256, as the configuration gives it.
std::string Sha256Hex(const std::string& data);
void WriteFile(const std::string& path, const std::string& content);

// Records every wxEVT_THREAD event queued to it: the event id and the Status payload.
class EventRecorder : public wxEvtHandler
{
public:
    struct Entry {
        int id;
        Status status;
        // When the worker queued it: the loop may handle it much later on a busy machine.
        std::chrono::steady_clock::time_point sent;
    };
    EventRecorder();
    void QueueEvent(wxEvent* event) override;
    const std::vector<Entry>& Events() const { return events_; }
    bool Has(int id) const;
    // Pumps the loop until an event with this id arrived.
    bool WaitFor(int id, int timeoutMs);
    std::vector<int> Codes() const;
    std::function<void(const Entry&)> onEvent;  // optional, runs on the GUI thread per event

private:
    std::vector<Entry> events_;
    const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
};

// Pumps until a download worker sent its last record (complete or ended) and left its slot.
bool WaitForWorkerEnd(const EventRecorder& events, Thread*& slot, wxCriticalSection& lock, int timeoutMs);

}  // namespace testsupport
