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
#include "platform/desktop_apps.h"
#include "platform/media_sessions.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/sound.h"

namespace platform {

struct Platform {
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<MediaSessions> media_sessions;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Folders> folders;
  std::shared_ptr<FolderPicker> folder_picker;
  std::shared_ptr<SoundPlayer> sound;
  std::shared_ptr<FilePicker> file_picker;
  std::shared_ptr<DesktopApps> desktop_apps;  // null: no apps to offer
};

// The facilities of this desktop.
std::shared_ptr<Platform> linux_platform();

}  // namespace platform
