/*
 * Maps tag hashes to the notices shown for them. Each entry stores its iterator into a list of
 * tags, oldest first, so a tag leaves the order in constant time. put moves a tag to the newest
 * end and evicts the oldest tags until the map fits its bound.
 */
#include "notify/notice_ids.h"

namespace notify {

std::optional<platform::ShownNotice> NoticeIds::find(const std::string& tag_hash) const {
  auto it = by_tag_.find(tag_hash);
  if (it == by_tag_.end()) return std::nullopt;
  return it->second.notice;
}

void NoticeIds::put(const std::string& tag_hash, const platform::ShownNotice& notice) {
  (void)take(tag_hash);
  order_.push_back(tag_hash);
  by_tag_[tag_hash] = Entry{notice, std::prev(order_.end())};
  while (by_tag_.size() > max_) {
    by_tag_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<platform::ShownNotice> NoticeIds::take(const std::string& tag_hash) {
  auto it = by_tag_.find(tag_hash);
  if (it == by_tag_.end()) return std::nullopt;
  platform::ShownNotice notice = it->second.notice;
  order_.erase(it->second.at);
  by_tag_.erase(it);
  return notice;
}

void NoticeIds::forget_notice(const platform::ShownNotice& notice) {
  // Every entry is scanned, because one notice may be recorded under several tags.
  for (auto it = by_tag_.begin(); it != by_tag_.end();) {
    if (it->second.notice == notice) {
      order_.erase(it->second.at);
      it = by_tag_.erase(it);
    } else {
      ++it;
    }
  }
}

void NoticeIds::clear() {
  order_.clear();
  by_tag_.clear();
}

}  // namespace notify
