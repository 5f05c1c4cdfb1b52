#include "actions/desktop_parts.h"

#include <mutex>

namespace actions {
namespace {

std::mutex parts_mutex;
DesktopParts& parts() {
  static DesktopParts p;
  return p;
}

}  // namespace

void init_desktop(DesktopParts p) {
  std::lock_guard<std::mutex> l(parts_mutex);
  parts() = std::move(p);
}

DesktopParts desktop() {
  std::lock_guard<std::mutex> l(parts_mutex);
  return parts();
}

}  // namespace actions
