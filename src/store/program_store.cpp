#include "store/program_store.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/user_dirs.h"

namespace store {
namespace {

struct Program {
  std::mutex mutex;
  std::optional<std::filesystem::path> folder;
  std::shared_ptr<OwedStore> open;
  std::optional<std::string> failure;
};

// Never destroyed: threads may still use the store while the process exits.
Program& program() {
  static Program* p = new Program();
  return *p;
}

}  // namespace

std::filesystem::path state_folder(const char* xdg_state_home, const char* home) {
  return base::state_home(xdg_state_home, home).value_or(".") / "vantrel";
}

std::filesystem::path state_folder() {
  return state_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

base::Result<std::shared_ptr<OwedStore>> owed_store() {
  Program& p = program();
  std::lock_guard<std::mutex> l(p.mutex);
  if (p.open) return p.open;
  if (p.failure) return base::error(*p.failure);
  auto opened = OwedStore::open(p.folder.value_or(state_folder()));
  if (!opened) {
    std::fprintf(stderr, "vantrel: %s\n", opened.error().c_str());
    p.failure = opened.error();
    return base::error(opened.error());
  }
  p.open = std::move(opened).value();
  return p.open;
}

void point_owed_store_at(std::optional<std::filesystem::path> folder) {
  Program& p = program();
  std::lock_guard<std::mutex> l(p.mutex);
  p.folder = std::move(folder);
  p.open.reset();
  p.failure.reset();
}

}  // namespace store
