#include "notify/kept_toasts.h"

namespace notify {

std::size_t KeptToasts::keep(Kept kept) {
  forget(kept.tag_hash);
  kept_.push_back(std::move(kept));
  std::size_t gone = 0;
  while (kept_.size() > KEPT_TOASTS_MAX) {
    kept_.pop_front();
    ++gone;
  }
  return gone;
}

void KeptToasts::forget(const std::string& tag_hash) {
  std::erase_if(kept_, [&](const Kept& k) { return k.tag_hash == tag_hash; });
}

KeptToasts::Taken KeptToasts::take_all(Clock::time_point now) {
  Taken taken;
  for (Kept& k : kept_) {
    if (now - k.since > KEPT_TOAST_MAX_AGE)
      ++taken.too_old;
    else
      taken.fresh.push_back(std::move(k));
  }
  kept_.clear();
  return taken;
}

}  // namespace notify
