/*
 * Keeps waiting toasts in a deque sorted by the time each first failed, oldest first, one per tag
 * hash. keep replaces the tag's earlier entry and trims from the front past the bound. take always
 * removes the tag's entry, and returns it only while it is young enough.
 */
#include "notify/kept_toasts.h"

#include <algorithm>

namespace notify {

std::size_t KeptToasts::keep(Kept kept) {
  forget(kept.tag_hash);
  // The entry goes after any entry with an equal since, so ties keep their insertion order.
  auto at = std::upper_bound(kept_.begin(), kept_.end(), kept.since,
                             [](Clock::time_point t, const Kept& k) { return t < k.since; });
  kept_.insert(at, std::move(kept));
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

std::vector<std::string> KeptToasts::tags() const {
  std::vector<std::string> out;
  for (const Kept& k : kept_) out.push_back(k.tag_hash);
  return out;
}

KeptToasts::One KeptToasts::take(const std::string& tag_hash, Clock::time_point now) {
  auto it = std::find_if(kept_.begin(), kept_.end(),
                         [&](const Kept& k) { return k.tag_hash == tag_hash; });
  if (it == kept_.end()) return {};
  One one;
  if (now - it->since > KEPT_TOAST_MAX_AGE)
    one.too_old = true;
  else
    one.fresh = std::move(*it);
  kept_.erase(it);
  return one;
}

}  // namespace notify
