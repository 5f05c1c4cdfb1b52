#include "platform/platform.h"

#include "platform/linux/autostart_xdg.h"
#include "platform/linux/clipboard_gtk.h"
#include "platform/linux/folder_picker_gtk.h"
#include "platform/linux/folders_xdg.h"
#include "platform/linux/file_picker_gtk.h"
#include "platform/linux/mpris.h"
#include "platform/linux/notifications_dbus.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/sound_pulse.h"

namespace platform {

std::shared_ptr<Platform> linux_platform() {
  auto p = std::make_shared<Platform>();
  p->autostart = std::make_shared<XdgAutostart>();
  p->media_sessions = std::make_shared<MprisMediaSessions>();
  p->opener = std::make_shared<GioOpener>();
  p->notifications = std::make_shared<DbusNotifications>();
  p->clipboard = std::make_shared<GtkTextClipboard>();
  p->folders = std::make_shared<XdgFolders>();
  p->folder_picker = std::make_shared<GtkFolderPicker>();
  p->sound = std::make_shared<PulseSoundPlayer>();
  p->file_picker = std::make_shared<GtkFilePicker>();
  return p;
}

}  // namespace platform
