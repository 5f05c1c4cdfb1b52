#pragma once
// The operating-system facilities the program uses, each behind its own
// interface. The Linux forms live in platform/linux/, test fakes in
// platform/fake/.

#include <memory>

#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/folder_picker.h"
#include "platform/folders.h"
#include "platform/file_picker.h"
#include "platform/command_runner.h"
#include "platform/desktop_apps.h"
#include "platform/desktop_entry.h"
#include "platform/desktop_windows.h"
#include "platform/idle.h"
#include "platform/media_control.h"
#include "platform/media_sessions.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/sound.h"
#include "platform/power.h"
#include "platform/processes.h"
#include "platform/screen_lock.h"
#include "platform/speech.h"
#include "platform/volume.h"

namespace platform {

struct Platform {
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<DesktopEntry> desktop_entry;  // null: no menu entry to keep
  std::shared_ptr<MediaSessions> media_sessions;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Folders> folders;
  std::shared_ptr<FolderPicker> folder_picker;
  std::shared_ptr<SoundPlayer> sound;
  std::shared_ptr<FilePicker> file_picker;
  std::shared_ptr<DesktopApps> desktop_apps;  // null: no apps to offer
  // The actions' and the trigger watcher's parts; null: not on this desktop.
  std::shared_ptr<MediaControl> media_control;
  std::shared_ptr<Volume> volume;
  std::shared_ptr<ScreenLock> screen_lock;
  std::shared_ptr<Speech> speech;
  std::shared_ptr<Power> power;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<DesktopWindows> windows;
  std::shared_ptr<IdleTime> idle;
  std::shared_ptr<CommandRunner> command_runner;
};

// The facilities of this desktop.
std::shared_ptr<Platform> linux_platform();

}  // namespace platform
