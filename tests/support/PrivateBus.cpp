/*
 * Starts a private dbus-daemon whose socket lives in a fresh temporary folder, reads the address
 * the daemon prints, and can export that address as the session bus. It then opens a second
 * connection that subscribes to the launcher-entry signal. A failing step sets error_ and ends
 * construction early, leaving the later members at their defaults; the destructor checks each of
 * them before releasing it. OnSignal turns each signal into an Update, and WaitForUpdates
 * dispatches the default main context until enough updates have arrived.
 */
#include "tests/support/PrivateBus.h"

#include "tests/support/TestSupport.h"
#include "ui/LauncherEntryChannel.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

namespace testsupport {

PrivateBus::PrivateBus(bool exportAsSession)
{
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool installed = daemon != nullptr;
    g_free(daemon);
    if (!installed) {
        error_ = "dbus-daemon is not installed: run scripts/install-deps.sh";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "brisko-bus-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new folder's path.
    if (!mkdtemp(pattern.data())) {
        error_ = "no temporary folder for the bus";
        return;
    }
    folder_ = pattern;
    GError* error = nullptr;
    const std::string socket = "--address=unix:path=" + folder_ + "/bus";
    // --print-address=1 makes the daemon write its address to standard output, which the next
    // lines read.
    daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                               "--nopidfile", "--print-address=1", socket.c_str(), nullptr);
    if (!daemon_) {
        error_ = error ? error->message : "dbus-daemon did not start";
        g_clear_error(&error);
        return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // The first output line is the address; reading it waits until the daemon has printed it.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    if (!line) {
        error_ = error ? error->message : "dbus-daemon printed no address";
        g_clear_error(&error);
        return;
    }
    address_ = line;
    g_free(line);
    if (exportAsSession)
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    // MESSAGE_BUS_CONNECTION makes the connection register with the daemon, which it needs before
    // the daemon routes signals to it.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    listener_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
    if (!listener_) {
        error_ = error ? error->message : "no connection to the bus";
        g_clear_error(&error);
        return;
    }
    // A null sender and a null argument filter match the signal from any sender.
    subscription_ = g_dbus_connection_signal_subscribe(
        listener_, nullptr, LauncherEntryChannel::kInterface, LauncherEntryChannel::kSignal,
        LauncherEntryChannel::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        reinterpret_cast<GDBusSignalCallback>(&PrivateBus::OnSignal), this, nullptr);
}

PrivateBus::~PrivateBus()
{
    if (listener_) {
        g_dbus_connection_signal_unsubscribe(listener_, subscription_);
        g_object_unref(listener_);
    }
    if (daemon_) {
        g_subprocess_force_exit(daemon_);
        g_subprocess_wait(daemon_, nullptr, nullptr);
        g_object_unref(daemon_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void PrivateBus::OnSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, void* self)
{
    const gchar* uri = nullptr;
    GVariant* properties = nullptr;
    // &s borrows the URI from parameters without copying it; @a{sv} returns a new reference, which
    // is released below.
    g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
    Update update;
    update.uri = uri;
    // A missing key leaves the default in place: progress -1 and visible false.
    g_variant_lookup(properties, "progress", "d", &update.progress);
    gboolean visible = FALSE;
    if (g_variant_lookup(properties, "progress-visible", "b", &visible))
        update.visible = visible;
    g_variant_unref(properties);
    static_cast<PrivateBus*>(self)->updates_.push_back(update);
}

bool PrivateBus::WaitForUpdates(size_t count, int timeoutMs)
{
    return PumpUntil(
        [&] {
            // Drains every pending event without blocking before each check, so signals already
            // queued are counted.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return updates_.size() >= count;
        },
        timeoutMs);
}

} // namespace testsupport
