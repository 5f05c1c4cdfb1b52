/*
 * Assembles the Linux Platform from one implementation per service, each created here and shared
 * through shared_ptr. The MPRIS media sessions object is built first and given to both
 * media_sessions and the media control, so both work on the same players.
 */
#include "platform/platform.h"

#include "platform/linux/autostart_xdg.h"
#include "platform/linux/desktop_entry_xdg.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/folder_picker_gtk.h"
#include "platform/linux/folders_xdg.h"
#include "platform/linux/file_picker_gtk.h"
#include "platform/linux/mpris.h"
#include "platform/linux/notifications_dbus.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/sound_pulse.h"
#include "platform/linux/command_runner_posix.h"
#include "platform/linux/desktop_apps_gio.h"
#include "platform/linux/idle_linux.h"
#include "platform/linux/media_control_linux.h"
#include "platform/linux/mpris.h"
#include "platform/linux/notifications_dbus.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/power_linux.h"
#include "platform/linux/processes_proc.h"
#include "platform/linux/screen_lock_linux.h"
#include "platform/linux/speech_espeak.h"
#include "platform/linux/volume_pulse.h"
#include "platform/linux/windows_x11.h"

namespace platform {

std::shared_ptr<Platform> linux_platform() {
  auto p = std::make_shared<Platform>();
  // Kept in a local so the same instance can go to both media_sessions and LinuxMediaControl.
  auto players = std::make_shared<MprisMediaSessions>();
  p->autostart = std::make_shared<XdgAutostart>();
  p->desktop_entry = std::make_shared<XdgDesktopEntry>();
  p->media_sessions = players;
  p->opener = std::make_shared<GioOpener>();
  // Construction only stores the options; the notification worker thread and its bus connection
  // start on first use.
  p->notifications = std::make_shared<DbusNotifications>();
  p->clipboard = std::make_shared<GtkTextClipboard>();
  p->folders = std::make_shared<XdgFolders>();
  p->folder_picker = std::make_shared<GtkFolderPicker>();
  p->sound = std::make_shared<PulseSoundPlayer>();
  p->file_picker = std::make_shared<GtkFilePicker>();
  p->desktop_apps = std::make_shared<GioDesktopApps>();
  p->media_control = std::make_shared<LinuxMediaControl>(players);
  p->volume = std::make_shared<PulseVolume>();
  p->screen_lock = std::make_shared<LinuxScreenLock>();
  p->speech = std::make_shared<EspeakSpeech>();
  p->power = std::make_shared<LinuxPower>();
  p->processes = std::make_shared<ProcProcesses>();
  p->windows = std::make_shared<X11Windows>();
  p->idle = std::make_shared<LinuxIdleTime>();
  p->command_runner = std::make_shared<PosixCommandRunner>();
  return p;
}

}  // namespace platform
