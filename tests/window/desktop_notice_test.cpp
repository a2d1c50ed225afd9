// A click on a desktop notice, through the real libnotify: a private D-Bus
// session bus (dbus-daemon) and a stand-in notification server of the test
// on it (no notification daemon runs in the tests), which records the notice
// and answers it as a click on its default action.
#include "window/desktop_notice.h"

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "prompts/notification_target.h"
#include "support/test_support.h"

namespace velmar::window {
namespace {

// GDBus checks incoming calls against this description before they reach the handler, so Notify's
// argument types here and the format string that unpacks them must agree.
constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// Serves the notification name on a thread and main context of its own, so it can answer while the
// test's thread waits on a call. It fills summary and actions before it emits the click, and the
// test reads them after its wait for that click.
struct StandInServer {
  std::string summary;
  std::vector<std::string> actions;
  std::atomic<bool> ready{false};
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::thread thread;

  static void call(GDBusConnection* connection, const char*, const char*, const char*, const char* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
      const char *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The & strings point into parameters and are copied below; the iterator and the hints
      // belong to this function, hence the free and the unref.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      self->summary = summary;
      // The list alternates keys and labels, and both go into the vector.
      const char* action;
      while (g_variant_iter_next(actions, "&s", &action)) self->actions.push_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // The reply goes out before the click: the client learns the notice's id, 7, from the reply
      // and needs it to match the signal.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
      // The user clicks the notice.
      g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", 7u, "default"),
                                    nullptr);
    } else if (name == "GetCapabilities") {
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "velmar-tests", "1", "1.2"));
    } else {
      // CloseNotification is the one method left in the interface; it returns nothing, so the
      // reply is empty.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Returns once the thread has tried to connect and to request the name, with ready already set.
  void start(const std::string& address) {
    std::promise<bool> settled;
    std::future<bool> outcome = settled.get_future();
    thread = std::thread([this, address, settled = std::move(settled)]() mutable {
      context = g_main_context_new();
      // Pushed before the object is registered, because GDBus calls the handler in the context
      // that is the thread's default at registration. The push also makes this thread the
      // context's owner, which the destructor relies on.
      g_main_context_push_thread_default(context);
      loop = g_main_loop_new(context, FALSE);
      connection = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (connection) {
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {nullptr}};
        // Registered before the name is requested, so a caller that finds the name also finds the
        // object.
        g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (reply) g_variant_unref(reply);
        g_dbus_node_info_unref(info);
        ready = reply != nullptr;
      }
      // Settled on failure too, or start would wait forever. The loop then runs even without a
      // connection, so the destructor has one way to end the thread.
      settled.set_value(ready);
      g_main_loop_run(loop);
      if (connection) g_object_unref(connection);
      g_main_context_pop_thread_default(context);
      g_main_loop_unref(loop);
      g_main_context_unref(context);
    });
    // Its connection and name request are bounded by the bus's own call limit.
    outcome.wait();
  }
  ~StandInServer() {
    if (!thread.joinable()) return;
    while (!loop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The server's thread owns the context from its push on, so the quit is queued there and runs
    // inside the loop. It therefore works even if the loop has not begun to run, when a direct
    // quit would be lost.
    g_main_context_invoke(context, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                          loop);
    thread.join();
  }
};

TEST(DesktopNotice, AClickBringsTheWindowToTheNoticesTarget) {
  // Under /tmp: the bus refuses a socket path past about 100 bytes, which a
  // build folder inside a deep clone reaches.
  velmar::testing::TempDir dir("velmar-notice-bus",
                               velmar::testing::TempDir::UnderTmp{std::filesystem::perms::owner_all});
  const std::string socket = (dir.path() / "bus").string();
  platform::ProcessSpec bus;
  bus.program = "/usr/bin/dbus-daemon";
  // A bus address escapes what is not plain in a path (a blank, say).
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  const std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  // The address is printed once the bus listens: its socket file exists a
  // moment before, when a connection is still refused.
  bus.args = {"--config-file=/usr/share/dbus-1/session.conf", "--nofork", "--print-address=1", "--address=" + address};
  auto daemon = platform::spawn_process(bus);
  ASSERT_TRUE(daemon) << daemon.error().message;
  std::string printed;
  pollfd out{daemon->stdout_fd(), POLLIN, 0};
  // Reads until the first line feed, since the output may come in pieces. The 30 seconds apply to
  // each wait, not to the whole. A timeout or the end of the output leaves the loop without a line
  // feed, and the check below fails the test.
  while (printed.find('\n') == std::string::npos && ::poll(&out, 1, 30000) > 0) {
    char buffer[256];
    const ssize_t got = ::read(out.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    printed.append(buffer, static_cast<size_t>(got));
  }
  ASSERT_NE(printed.find('\n'), std::string::npos) << "the bus did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  {
    // The inner block ends the server, and with it its connection, before the bus is stopped.
    StandInServer server;
    server.start(address);
    ASSERT_TRUE(server.ready);

    std::atomic<int> clicks{0};
    // Made after the environment variable is set, because that is where GLib finds the session
    // bus.
    schedules::Notifier notify = window::libnotify_notifier([&] { ++clicks; });
    notify("Plan ended", "Morning summary has ended", {{"conversationId", "c-42"}});
    const auto clicked_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clicks == 0 && std::chrono::steady_clock::now() < clicked_by) {
      // No main loop runs on this thread, so the default context is drained by hand; without that
      // the click signal would not reach the callback.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(server.summary, "Plan ended");
    EXPECT_NE(std::find(server.actions.begin(), server.actions.end(), "default"), server.actions.end());
    EXPECT_EQ(prompts::take_notification_target(), nlohmann::json({{"conversationId", "c-42"}}));
    // Taking the target empties it, so a second take gives null.
    EXPECT_TRUE(prompts::take_notification_target().is_null());
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  daemon->terminate_group(std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace velmar::window
