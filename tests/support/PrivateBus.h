#pragma once

#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GSubprocess GSubprocess;
typedef struct _GVariant GVariant;

namespace testsupport {

// A D-Bus message bus of the test's own (dbus-daemon) with a listener for the launcher-entry
// signals that carry taskbar progress.
class PrivateBus
{
  public:
    struct Update
    {
        std::string uri;
        double progress = -1.0;
        bool visible = false;
    };

    // exportAsSession: also becomes the session bus of this process and its children
    // (DBUS_SESSION_BUS_ADDRESS). Construct it before anything uses the session bus.
    explicit PrivateBus(bool exportAsSession);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the bus runs; otherwise why not.
    const std::string& Error() const { return error_; }
    const std::string& Address() const { return address_; }

    // Waits (dispatching the bus's messages) until `count` updates have arrived.
    bool WaitForUpdates(size_t count, int timeoutMs);
    const std::vector<Update>& Updates() const { return updates_; }

  private:
    static void OnSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, void* self);

    std::string folder_;
    std::string error_;
    std::string address_;
    GSubprocess* daemon_ = nullptr;
    GDBusConnection* listener_ = nullptr;
    unsigned subscription_ = 0;
    std::vector<Update> updates_;
};

} // namespace testsupport
