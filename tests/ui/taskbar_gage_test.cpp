// Taskbar progress: what reaches the desktop and what is skipped, with a counting channel and
// with a private session bus.
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/LauncherEntryChannel.h"
#include "ui/TaskbarGage.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The bus daemon started here writes under HOME, like the toolkit.
const uitest::PrivateHome privateHome;
// Upper bound, in milliseconds, for waiting on signals from the private bus daemon.
const int kTimeoutMs = 10000;

// Records what the gage sends instead of sending it.
class CountingChannel : public TaskbarChannel
{
  public:
    // The log is held by reference so the test can still read it after the gage has taken
    // ownership of the channel through a unique_ptr.
    struct Log
    {
        int opens = 0;
        std::vector<std::string> sends;
    };
    CountingChannel(Log& log, bool opens) : log_(log), opens_(opens) {}
    // Counts each open attempt and returns the result fixed at construction, so one channel acts
    // as a desktop that accepts and another as one that refuses.
    bool Open() override
    {
        ++log_.opens;
        return opens_;
    }
    // Each progress call is recorded as text, e.g. 20 of 200 becomes "20/200", so the whole
    // sequence of sends can be compared as one vector.
    void SendProgress(uint64_t completed, uint64_t total) override
    {
        log_.sends.push_back(std::to_string(completed) + "/" + std::to_string(total));
    }
    void SendClear() override { log_.sends.push_back("clear"); }

  private:
    Log& log_;
    bool opens_;
};

// Expected trace: nothing before Attach; after it the first 0/0 is not sent, 10/100 goes once
// though set twice, 20/100 and 20/200 each go because one part changed, ClearProgress sends
// "clear", the repeated 20/200 is dropped, then 30/200 goes, and the final 0/0 goes because it
// differs from 30/200.
TEST(TaskbarGage, SendsOnlyChangedProgressAndNeverTwoZeros)
{
    CountingChannel::Log log;
    TaskbarGage gage(std::make_unique<CountingChannel>(log, true));
    gage.SetProgress(10, 100);
    EXPECT_TRUE(log.sends.empty()) << "nothing is sent before Attach";

    // Attach gets no window here; the channel is what decides whether the gage becomes active.
    gage.Attach(nullptr);
    ASSERT_TRUE(gage.IsActive());
    gage.SetProgress(0, 0);
    gage.SetProgress(10, 100);
    gage.SetProgress(10, 100);
    gage.SetProgress(20, 100);
    gage.SetProgress(20, 200);
    gage.ClearProgress();
    // The last values sent stay: the same record after clearing keeps the button without fill.
    gage.SetProgress(20, 200);
    gage.SetProgress(30, 200);
    gage.SetProgress(0, 0);
    EXPECT_EQ(log.sends, std::vector<std::string>({"10/100", "20/100", "20/200", "clear", "30/200", "0/0"}));
    // One open attempt over the whole sequence, including the SetProgress made before Attach, so
    // later sends reuse the channel opened once.
    EXPECT_EQ(log.opens, 1);
}

// Two ways of having no channel: one whose Open fails, and an empty unique_ptr.
TEST(TaskbarGage, WithoutAChannelEveryCallDoesNothing)
{
    CountingChannel::Log log;
    TaskbarGage refused(std::make_unique<CountingChannel>(log, false));
    refused.Attach(nullptr);
    EXPECT_FALSE(refused.IsActive());
    refused.SetProgress(5, 10);
    refused.ClearProgress();
    EXPECT_TRUE(log.sends.empty());
    // The refused channel is tried once and not retried by the later SetProgress or ClearProgress.
    EXPECT_EQ(log.opens, 1);

    // An empty unique_ptr gives a gage with no channel at all; Attach and the later calls are
    // expected to return without effect.
    TaskbarGage none{std::unique_ptr<TaskbarChannel>()};
    none.Attach(nullptr);
    EXPECT_FALSE(none.IsActive());
    none.SetProgress(5, 10);
    none.ClearProgress();
    // Progress never stands in for a channel that is not there.
    EXPECT_FALSE(none.IsActive());
    EXPECT_FALSE(refused.IsActive());
}

TEST(LauncherEntryChannel, NoBusMeansInactiveWithoutError)
{
    testsupport::TempDir temp;
    // A socket path inside a fresh temporary directory where no daemon listens, so connecting
    // fails at once instead of waiting.
    const std::string nowhere = "unix:path=" + temp.File("no-bus-here");

    LauncherEntryChannel direct("brisko", wxString::FromUTF8(nowhere));
    EXPECT_FALSE(direct.Open());
    // Sending on a channel that never opened neither crashes nor opens it.
    direct.SendProgress(1, 2);
    direct.SendClear();
    // A second Open after the ignored sends still fails.
    EXPECT_FALSE(direct.Open());

    // The default gage looks for the session bus the desktop announces.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The original value is kept so it can be put back at the end; only EXPECT is used up to the
    // restore, so a failed check still reaches it.
    const std::string previous = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    // A default-constructed gage takes its bus address from DBUS_SESSION_BUS_ADDRESS, here pointed
    // at the dead socket.
    TaskbarGage gage;
    gage.Attach(nullptr);
    EXPECT_FALSE(gage.IsActive());
    gage.SetProgress(1, 2);
    gage.ClearProgress();
    EXPECT_FALSE(gage.IsActive());
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(LauncherEntryChannel, AppUriNamesTheDesktopEntry)
{
    EXPECT_EQ(LauncherEntryChannel("quorlan-downloader").GetAppUri(),
              "application://quorlan-downloader.desktop");
    EXPECT_TRUE(LauncherEntryChannel().GetAppUri().EndsWith("taskbar_gage_test.desktop"));
}

// A session bus of the test's own, with a listener for launcher-entry signals.
class PrivateBusTest : public ::testing::Test
{
  protected:
    // One received launcher-entry signal; progress stays -1.0 and visible stays false when the
    // signal lacks those properties.
    struct Update
    {
        std::string uri;
        double progress;
        bool visible;
    };

    // Starts a dbus-daemon of the test's own on a socket in the temporary directory and connects a
    // listener to it before each test.
    void SetUp() override
    {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        const bool installed = daemon != nullptr;
        g_free(daemon);
        // A missing daemon is a failure, not a skip, so a machine without it cannot pass silently.
        if (!installed)
            FAIL() << "dbus-daemon is not installed: run scripts/install-deps.sh";
        const std::string socket = "unix:path=" + temp_.File("bus");
        GError* error = nullptr;
        daemon_ =
            g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                             "--nopidfile", "--print-address=1", ("--address=" + socket).c_str(), nullptr);
        ASSERT_NE(daemon_, nullptr) << (error ? error->message : "");
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        // Reading the first stdout line blocks until the daemon prints its address, so the
        // listener connects only once the daemon is ready.
        gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
        g_object_unref(out);
        ASSERT_NE(line, nullptr) << (error ? error->message : "");
        address_ = line;
        g_free(line);

        // Client authentication plus message-bus connection makes GDBus treat the address as a bus
        // daemon and register with it, rather than treating it as a peer-to-peer link.
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        listener_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
        ASSERT_NE(listener_, nullptr) << (error ? error->message : "");
        // Any sender is matched, but the interface, member and object path are those
        // LauncherEntryChannel uses; the fixture itself is passed as user data to OnSignal.
        subscription_ = g_dbus_connection_signal_subscribe(
            listener_, nullptr, LauncherEntryChannel::kInterface, LauncherEntryChannel::kSignal,
            LauncherEntryChannel::kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PrivateBusTest::OnSignal,
            this, nullptr);
    }
    // The subscription is removed before the connection is released so no callback reaches a dead
    // fixture; the daemon is killed and waited for so no process outlives the test.
    void TearDown() override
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
    }

    // The parameters are (s a{sv}): the application URI and a property dictionary. &s borrows the
    // string, while @a{sv} returns a new reference that is released below.
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self)
    {
        const gchar* uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        Update update{uri, -1.0, false};
        // g_variant_lookup leaves the target untouched when the key is absent, so the -1.0 default
        // survives.
        g_variant_lookup(properties, "progress", "d", &update.progress);
        gboolean visible = FALSE;
        if (g_variant_lookup(properties, "progress-visible", "b", &visible))
            update.visible = visible;
        g_variant_unref(properties);
        static_cast<PrivateBusTest*>(self)->updates_.push_back(update);
    }

    // Signal callbacks are dispatched from the default main context, so each poll drains its
    // pending events before counting updates.
    bool WaitForUpdates(size_t count)
    {
        return testsupport::PumpUntil(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return updates_.size() >= count;
            },
            kTimeoutMs);
    }

    testsupport::TempDir temp_;
    GSubprocess* daemon_ = nullptr;
    std::string address_;
    GDBusConnection* listener_ = nullptr;
    guint subscription_ = 0;
    std::vector<Update> updates_;
};

// Expected signals: 0/0 none; 256/1024 gives 0.25 and visible; the repeat none; Clear gives
// visible false; 2048/1024 gives 1.0 and visible. That makes three.
TEST_F(PrivateBusTest, ProgressReachesTheBusAsLauncherEntryUpdates)
{
    TaskbarGage gage(std::make_unique<LauncherEntryChannel>("quorlan", wxString::FromUTF8(address_)));
    gage.Attach(nullptr);
    ASSERT_TRUE(gage.IsActive());
    gage.SetProgress(0, 0);
    gage.SetProgress(256, 1024);
    gage.SetProgress(256, 1024);
    gage.ClearProgress();
    gage.SetProgress(2048, 1024); // an overrun total shows a full button
    ASSERT_TRUE(WaitForUpdates(3));
    // Exactly three: the first 0/0 and the repeated record produced no signal.
    ASSERT_EQ(updates_.size(), 3u);
    EXPECT_EQ(updates_[0].uri, "application://quorlan.desktop");
    EXPECT_DOUBLE_EQ(updates_[0].progress, 0.25);
    EXPECT_TRUE(updates_[0].visible);
    EXPECT_FALSE(updates_[1].visible);
    EXPECT_DOUBLE_EQ(updates_[2].progress, 1.0);
    EXPECT_TRUE(updates_[2].visible);
}

} // namespace
