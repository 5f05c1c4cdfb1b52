/*
 * Reads the battery's charge level and whether it is charging. It asks UPower's display device on
 * the system bus first when the options allow, and otherwise scans a kernel power_supply folder.
 * The UPower path needs a present device of battery type with a finite percentage between 0 and
 * 100. The sysfs path takes the first non-peripheral battery with a valid capacity. It gets
 * charging from any Mains or USB supply, else from the battery's own status text. has_battery is
 * true exactly when read_power yields a reading.
 */
#include "platform/linux/power_linux.h"

#include <cmath>
#include <fstream>
#include <string>

#include "platform/linux/dbus_call.h"

namespace platform {
namespace {

constexpr const char* UPOWER = "org.freedesktop.UPower";
constexpr const char* DISPLAY_DEVICE = "/org/freedesktop/UPower/devices/DisplayDevice";
constexpr const char* DEVICE_IFACE = "org.freedesktop.UPower.Device";
constexpr guint32 UPOWER_TYPE_BATTERY = 2;

std::string read_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

template <class T>
std::optional<T> prop(const char* name, const char* type) {
  // Each call makes its own property read on the display device. `type` is both the type check and
  // the g_variant_get format, so T must match it: gboolean for "b", guint32 for "u", double for
  // "d". A value of any other type gives nullopt, the same as no answer.
  GVariant* v = dbus_property(G_BUS_TYPE_SYSTEM, UPOWER, DISPLAY_DEVICE, DEVICE_IFACE, name);
  if (!v) return std::nullopt;
  std::optional<T> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE(type))) {
    T value{};
    g_variant_get(v, type, &value);
    out = value;
  }
  g_variant_unref(v);
  return out;
}

std::optional<PowerStatus> upower_reading() {
  auto present = prop<gboolean>("IsPresent", "b");
  auto type = prop<guint32>("Type", "u");
  // An absent device or one that isn't a battery gives nullopt, so read_power falls back to sysfs.
  if (!present || !*present || !type || *type != UPOWER_TYPE_BATTERY) return std::nullopt;
  auto percent = prop<double>("Percentage", "d");
  if (!percent || !std::isfinite(*percent) || *percent < 0 || *percent > 100) return std::nullopt;
  PowerStatus s;
  // Rounded to nearest, so 99.6 gives 100 and 42.4 gives 42; the range check above keeps the cast
  // within uint8_t.
  s.level = static_cast<std::uint8_t>(std::lround(*percent));
  GVariant* on_battery =
      dbus_property(G_BUS_TYPE_SYSTEM, UPOWER, "/org/freedesktop/UPower", UPOWER, "OnBattery");
  // OnBattery is read from the daemon's own object, not the device; when it answers, charging
  // means not on battery, so a full battery on mains counts as charging.
  if (on_battery && g_variant_is_of_type(on_battery, G_VARIANT_TYPE_BOOLEAN)) {
    s.charging = !g_variant_get_boolean(on_battery);
  } else {
    // Without OnBattery the device state decides; any other state, or a failed read, means not
    // charging.
    auto state = prop<guint32>("State", "u");  // 1 charging, 4 fully charged, 5 pending charge
    s.charging = state && (*state == 1 || *state == 4 || *state == 5);
  }
  if (on_battery) g_variant_unref(on_battery);
  return s;
}

}  // namespace

std::optional<PowerStatus> read_power_supply(const std::filesystem::path& folder) {
  std::error_code ec;
  std::optional<PowerStatus> battery;
  bool charger_known = false, charger_online = false;
  std::string battery_status;
  std::filesystem::directory_iterator it(folder, ec), end;
  // An error opening or stepping the folder ends the scan quietly; a missing folder therefore
  // gives nullopt.
  for (; !ec && it != end; it.increment(ec)) {
    const auto& dir = it->path();
    std::string type = read_line(dir / "type");
    if (type == "Battery") {
      // Only the first usable battery counts; batteries whose scope is Device are skipped.
      if (battery || read_line(dir / "scope") == "Device") continue;
      std::string capacity = read_line(dir / "capacity");
      if (capacity.empty()) continue;
      char* endp = nullptr;
      long level = std::strtol(capacity.c_str(), &endp, 10);
      // Trailing text or an out-of-range value skips the folder: "85%" stops at '%' and is
      // rejected, while "85" gives level 85.
      if (*endp || level < 0 || level > 100) continue;
      battery = PowerStatus{static_cast<std::uint8_t>(level), false};
      battery_status = read_line(dir / "status");
    } else if (type == "Mains" || type.rfind("USB", 0) == 0) {
      // Finding any Mains or USB supply makes the online flags decide charging; one online charger
      // among several is enough.
      charger_known = true;
      if (read_line(dir / "online") == "1") charger_online = true;
    }
  }
  // With no charger folder, the battery's status decides: "Charging", "Full" and "Not charging"
  // all count as charging.
  if (!battery) return std::nullopt;
  battery->charging = charger_known ? charger_online
                                    : (battery_status == "Charging" || battery_status == "Full" ||
                                       battery_status == "Not charging");
  return battery;
}

bool LinuxPower::has_battery() { return read_power().has_value(); }

std::optional<PowerStatus> LinuxPower::read_power() {
  // When UPower is enabled it is asked first; any nullopt from it, including a device that isn't a
  // battery, falls through to sysfs.
  if (options_.use_upower)
    if (auto s = upower_reading()) return s;
  return read_power_supply(options_.sysfs);
}

}  // namespace platform
