#include "platform/linux/media_control_linux.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/key_injection_x11.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

// Xlib names a type Status; this file means base::Status.
#undef Status

namespace platform {
namespace {

constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_IFACE = "org.mpris.MediaPlayer2.Player";

KeySym media_keysym(MediaCommand c) {
  switch (c) {
    case MediaCommand::next: return XF86XK_AudioNext;
    case MediaCommand::previous: return XF86XK_AudioPrev;
    case MediaCommand::stop: return XF86XK_AudioStop;
    default: return XF86XK_AudioPlay;
  }
}

// A Can… property; a player that leaves it out is taken to be able.
bool can(GVariant* properties, const char* name) {
  GVariant* v = g_variant_lookup_value(properties, name, G_VARIANT_TYPE_BOOLEAN);
  if (!v) return true;
  bool yes = g_variant_get_boolean(v) != FALSE;
  g_variant_unref(v);
  return yes;
}

}  // namespace

const char* mpris_method(MediaCommand c) {
  switch (c) {
    case MediaCommand::play: return "Play";
    case MediaCommand::pause: return "Pause";
    case MediaCommand::next: return "Next";
    case MediaCommand::previous: return "Previous";
    case MediaCommand::stop: return "Stop";
    case MediaCommand::play_pause: break;
  }
  return "PlayPause";
}

std::vector<MediaPlayer> LinuxMediaControl::players() {
  std::vector<MediaPlayer> out;
  for (auto& p : players_->players()) out.push_back({p.owner, std::move(p.session)});
  return out;
}

base::Result<PlayerAbilities> LinuxMediaControl::abilities(const std::string& player) {
  std::string error;
  GVariant* reply = dbus_call(G_BUS_TYPE_SESSION, player.c_str(), MPRIS_PATH, "org.freedesktop.DBus.Properties",
                              "GetAll", g_variant_new("(s)", PLAYER_IFACE), "(a{sv})", &error);
  if (!reply) return base::error(error);
  GVariant* properties = g_variant_get_child_value(reply, 0);
  PlayerAbilities a;
  a.control = can(properties, "CanControl");
  a.play = can(properties, "CanPlay");
  a.pause = can(properties, "CanPause");
  a.next = can(properties, "CanGoNext");
  a.previous = can(properties, "CanGoPrevious");
  g_variant_unref(properties);
  g_variant_unref(reply);
  return a;
}

base::Status LinuxMediaControl::send_to_player(const std::string& player, MediaCommand command) {
  std::string error;
  GVariant* reply = dbus_call(G_BUS_TYPE_SESSION, player.c_str(), MPRIS_PATH, PLAYER_IFACE, mpris_method(command),
                              nullptr, nullptr, &error);
  if (!reply) return base::error(error);
  g_variant_unref(reply);
  return base::Status::success();
}

bool LinuxMediaControl::can_press_media_keys() { return can_inject_keys(); }

base::Status LinuxMediaControl::press_media_key(MediaCommand command) {
  auto display = open_xtest_display();
  if (!display) return base::error(display.error());
  Display* d = display->get();
  KeyCode code = XKeysymToKeycode(d, media_keysym(command));
  if (code == 0) return base::error("the keyboard has no such media key");
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  return base::Status::success();
}

}  // namespace platform
