#include "platform/linux/media_control_linux.h"
#include "platform/linux/key_injection_x11.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

// Xlib names a type Status; this file means base::Status.
#undef Status

namespace platform {
namespace {

constexpr int CALL_TIMEOUT_MS = 1000;

KeySym media_keysym(MediaCommand c) {
  switch (c) {
    case MediaCommand::next: return XF86XK_AudioNext;
    case MediaCommand::previous: return XF86XK_AudioPrev;
    case MediaCommand::stop: return XF86XK_AudioStop;
    default: return XF86XK_AudioPlay;
  }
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

base::Result<std::string> LinuxMediaControl::send_to_player(MediaCommand command) {
  std::vector<MprisPlayer> players = players_->players();
  if (players.empty()) return base::error("no media player is running");
  const MprisPlayer* chosen = &players.front();
  for (const auto& p : players)
    if (p.state == PlaybackState::playing) {
      chosen = &p;
      break;
    }
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string text = err ? err->message : "no session bus";
    g_clear_error(&err);
    return base::error(text);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, chosen->owner.c_str(), "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
      mpris_method(command), nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS,
      nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    std::string text = err ? err->message : "the player did not answer";
    g_clear_error(&err);
    return base::error(text);
  }
  g_variant_unref(reply);
  return chosen->app_id;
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
