#pragma once
// The operating-system facilities the program uses, each behind its own
// interface. The Linux forms live in platform/linux/, test fakes in
// platform/fake/.

#include <memory>

#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/desktop_apps.h"
#include "platform/media_sessions.h"
#include "platform/notifications.h"
#include "platform/opener.h"

namespace platform {

struct Platform {
  std::shared_ptr<Autostart> autostart;
  std::shared_ptr<MediaSessions> media_sessions;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Notifications> notifications;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<DesktopApps> desktop_apps;  // null: no apps to offer
};

// The facilities of this desktop.
std::shared_ptr<Platform> linux_platform();

}  // namespace platform
