/*
 * Deletes stale temporary files from the settings file's folder, then from the platform's private
 * folder when there is one.
 */
#include "app/leftovers.h"

#include "base/atomic_file.h"
#include "config/config.h"

namespace app {

void remove_write_leftovers(const platform::Platform& platform) {
  base::remove_stale_temporaries_in(config::config_path().parent_path());
  if (!platform.folders) return;
  if (auto dir = platform.folders->private_dir()) base::remove_stale_temporaries_in(*dir);
}

}  // namespace app
