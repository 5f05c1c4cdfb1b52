#pragma once
// Which notice shows each toast tag now, for replacing and removing it: the
// newest NOTICE_IDS_MAX tags. A tag leaves when its toast is dismissed, when
// the desktop says its notice is gone, or as the oldest beyond the bound.
// Not thread-safe: the toasts guard it.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/notifications.h"

namespace notify {

// Servers with a persistent history keep hundreds of notices.
inline constexpr std::size_t NOTICE_IDS_MAX = 2000;

class NoticeIds {
 public:
  explicit NoticeIds(std::size_t max = NOTICE_IDS_MAX) : max_(max) {}

  std::optional<platform::ShownNotice> find(const std::string& tag_hash) const;
  // The tag now shows that notice; it becomes the newest.
  void put(const std::string& tag_hash, const platform::ShownNotice& notice);
  std::optional<platform::ShownNotice> take(const std::string& tag_hash);
  // Forgets the tags the notice shows.
  void forget_notice(const platform::ShownNotice& notice);
  std::size_t size() const { return by_tag_.size(); }
  void clear();

 private:
  struct Entry {
    platform::ShownNotice notice;
    std::list<std::string>::iterator at;  // in order_
  };
  std::size_t max_;
  std::list<std::string> order_;  // tags, oldest first
  std::unordered_map<std::string, Entry> by_tag_;
};

}  // namespace notify
