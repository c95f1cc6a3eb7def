#pragma once

#include "ui/TaskbarChannel.h"

#include <wx/string.h>

#include <memory>

typedef struct _GDBusConnection GDBusConnection;

// Taskbar progress as the launcher-entry signal that Linux docks and task bars read from the
// session bus.
class LauncherEntryChannel : public TaskbarChannel
{
  public:
    static constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* kSignal = "Update";
    static constexpr const char* kObjectPath = "/com/canonical/unity/launcherentry/brisko";

    // appId: the desktop-entry name without ".desktop" (default: the program name, see
    // WindowClass);
    // busAddress: a D-Bus address to use instead of the session bus.
    explicit LauncherEntryChannel(const wxString& appId = wxString(),
                                  const wxString& busAddress = wxString());
    ~LauncherEntryChannel() override;

    bool Open() override;
    void SendProgress(uint64_t completed, uint64_t total) override;
    void SendClear() override;

    // "application://<appId>.desktop"
    const wxString& GetAppUri() const { return appUri_; }

  private:
    struct ConnectionDeleter
    {
        void operator()(GDBusConnection* connection) const;
    };
    void Emit(double progress, bool visible);

    wxString appUri_;
    wxString busAddress_;
    std::unique_ptr<GDBusConnection, ConnectionDeleter> connection_;
};
