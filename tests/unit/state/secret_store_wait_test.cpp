// A Secret Service that never answers (as when an unlock prompt waits for a
// user who is not there) must not hold start-up or a save: every call gives up
// after its bound, the token loads empty and a new token stays in the file.
// The test runs its own quiet bus and plays that silent service on it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/state/secret_store.h"
#include "core/state/storage.h"
#include "support/foundation_state.h"

namespace hollin {
namespace {

// Swallows every method call that reaches the connection: no reply, no error.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

class SilentSecretService : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = "/tmp/hollin-silent-bus-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    dir_ = tmpl;
    test::write_file(
        dir_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
        "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
            dir_.string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    bus_pid_ = ::fork();
    ASSERT_GE(bus_pid_, 0);
    if (bus_pid_ == 0) {
      ::dup2(out[1], 1);
      std::string conf = "--config-file=" + (dir_ / "bus.conf").string();
      ::execlp("dbus-daemon", "dbus-daemon", conf.c_str(), "--nofork", "--print-address=1",
               nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(out[0]);
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    GError* error = nullptr;
    service_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(service_, nullptr) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(
        service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
    g_dbus_connection_add_filter(service_, swallow_calls, nullptr, nullptr);
  }

  void TearDown() override {
    if (service_) g_object_unref(service_);
    if (bus_pid_ > 0) {
      ::kill(bus_pid_, SIGTERM);
      ::waitpid(bus_pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  pid_t bus_pid_ = -1;
  GDBusConnection* service_ = nullptr;
};

TEST_F(SilentSecretService, CallsGiveUpAndTheFileKeepsTheToken) {
  auto store = make_secret_service_store(std::chrono::milliseconds(300));
  EXPECT_EQ(store->read(), std::nullopt);
  EXPECT_FALSE(store->write("t"));
  EXPECT_FALSE(store->write(""));

  test::TempDataHome home;
  auto w = AppStateWrapper::load(store);
  EXPECT_EQ(*w->with_lock([](AppState& s) { return s.settings.socket_token; }), "");
  ASSERT_TRUE(w->with_lock([](AppState& s) { s.settings.socket_token = "signed-in"; }));
  ASSERT_TRUE(w->save());
  EXPECT_EQ(parse_app_state(*home.read_settings())->settings.socket_token, "signed-in");
}

}  // namespace
}  // namespace hollin
