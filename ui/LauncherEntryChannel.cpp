/*
 * Publishes download progress as the launcher-entry D-Bus signal. Open connects to the session
 * bus, or to a given address, and keeps the connection. SendProgress and SendClear then each emit
 * one Update signal carrying the entry's application URI and a property map. Without a connection,
 * every send does nothing.
 */
#include "ui/LauncherEntryChannel.h"

#include "ui/WindowClass.h"

#include <gio/gio.h>

#include <algorithm>

LauncherEntryChannel::LauncherEntryChannel(const wxString& appId, const wxString& busAddress)
    : busAddress_(busAddress)
{
    // The program name is the window class, which docks match to the entry's StartupWMClass.
    const wxString id = appId.empty() ? WindowClass::ProgramName() : appId;
    appUri_ = "application://" + id + ".desktop";
}

LauncherEntryChannel::~LauncherEntryChannel() = default;

void LauncherEntryChannel::ConnectionDeleter::operator()(GDBusConnection* connection) const
{
    g_object_unref(connection);
}

bool LauncherEntryChannel::Open()
{
    GError* error = nullptr;
    GDBusConnection* connection = nullptr;
    if (busAddress_.empty()) {
        connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
        // A private address gets a client-authenticated connection that registers with the bus
        // like a message bus connection, so signals can be emitted on it.
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection =
            g_dbus_connection_new_for_address_sync(busAddress_.utf8_str(), flags, nullptr, nullptr, &error);
    }
    // No bus is an ordinary desktop without launcher progress, not a failure.
    if (error)
        g_error_free(error);
    // Replaces and unreferences any earlier connection; a failed attempt leaves the channel
    // closed.
    connection_.reset(connection);
    return connection != nullptr;
}

void LauncherEntryChannel::SendProgress(uint64_t completed, uint64_t total)
{
    // The ratio is clamped to 0..1. Completed 3 of 4 gives 0.75, more than the total gives 1.0,
    // and a zero total gives 0 instead of a division by zero.
    const double progress = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(completed) / total);
    Emit(progress, true);
}

void LauncherEntryChannel::SendClear()
{
    // Hides the bar, with progress set back to 0.
    Emit(0.0, false);
}

void LauncherEntryChannel::Emit(double progress, bool visible)
{
    if (!connection_)
        return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
    // The builder's contents go into the tuple; emit_signal then consumes the floating reference
    // to the parameters.
    GVariant* parameters =
        g_variant_new("(sa{sv})", static_cast<const char*>(appUri_.utf8_str()), &properties);
    // The results are ignored: a dock that is not listening changes nothing for the download.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kObjectPath, kInterface, kSignal, parameters,
                                  nullptr);
}
