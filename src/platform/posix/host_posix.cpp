/*
 * Gives this machine's host name as valid UTF-8, or an empty string when gethostname fails.
 */
#include "platform/host.h"

#include <limits.h>
#include <unistd.h>

#include "base/utf8.h"

namespace platform {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return base::utf8_lossy(buf);
}

}  // namespace platform
