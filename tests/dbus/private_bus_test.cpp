// The session bus the tests run on starts nothing installed on the machine:
// a notification daemon placed where the standard session bus would find it
// is neither activatable nor started when its name is called.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Holds the outcome of one synchronous call: on success `value` is set, on failure `error`. Both
// are released when the Reply goes out of scope.
struct Reply {
  GVariant* value = nullptr;
  GError* error = nullptr;
  ~Reply() {
    if (value) g_variant_unref(value);
    if (error) g_error_free(error);
  }
};

void call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
          const char* method, GVariant* args, Reply& reply) {
  // With G_DBUS_CALL_FLAGS_NONE, auto-start stays on, so calling a name asks the bus to start its
  // service. The 10000 ms time-out bounds a hung bus.
  reply.value = g_dbus_connection_call_sync(bus, name, path, interface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &reply.error);
}

// Gives the D-Bus error name when the bus sent one, or the local message otherwise. It is empty
// when the call succeeded.
std::string remote_error(const Reply& reply) {
  if (!reply.error) return "";
  char* name = g_dbus_error_get_remote_error(reply.error);
  std::string out = name ? name : reply.error->message;
  g_free(name);
  return out;
}

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed service file must exist, or the tests below would pass without proving
    // anything.
    ASSERT_TRUE(std::filesystem::exists(INSTALLED_SERVICE));
    // Clears any mark left by an earlier run, so only this run can make the final existence check
    // fail.
    std::filesystem::remove(STARTED_MARK);
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus_, nullptr) << (error ? error->message : "");
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
  }
  GDBusConnection* bus_ = nullptr;
};

TEST_F(PrivateBus, ListsNothingActivatableButTheBusItself) {
  Reply reply;
  call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "ListActivatableNames", nullptr, reply);
  ASSERT_NE(reply.value, nullptr) << remote_error(reply);
  std::vector<std::string> names;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  // "(as)" unpacks the one string-array argument. "&s" borrows each string from the reply, so each
  // is copied into `names` before the reply is freed.
  g_variant_get(reply.value, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  EXPECT_EQ(names, std::vector<std::string>{"org.freedesktop.DBus"});
}

TEST_F(PrivateBus, StartsNoInstalledServiceWhenItsNameIsCalled) {
  Reply started;
  // The flags argument 0 asks for a plain start. The bus must refuse it with ServiceUnknown rather
  // than start the installed service.
  call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
       "StartServiceByName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), started);
  EXPECT_EQ(started.value, nullptr);
  EXPECT_EQ(remote_error(started), "org.freedesktop.DBus.Error.ServiceUnknown");

  // A plain call with auto-start, as a program showing a toast makes it.
  Reply asked;
  call(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
       "org.freedesktop.Notifications", "GetServerInformation", nullptr, asked);
  EXPECT_EQ(asked.value, nullptr);
  EXPECT_EQ(remote_error(asked), "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_FALSE(std::filesystem::exists(STARTED_MARK));
}

}  // namespace
