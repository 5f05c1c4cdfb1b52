/*
 * Decides which events of a page to act on by comparing two 16-byte BLAKE2b digests per event
 * against a bounded memory. fresh hashes each object event with a usable id into a slot (its kind
 * and id) and a content digest (the other keys, plus the sign-in for a file announcement). It
 * keeps only each slot's last position in the page and asks act about those. act keeps last_,
 * mapping each slot to its last content, and order_, listing slots from least to most recently
 * seen, and drops the oldest once past kept_.
 */
#include "notify/routed_events.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "notify/records.h"

namespace notify {
namespace {

void hash_part(crypto_generichash_state& state, std::string_view part) {
  // Length first, so that no two parts run together into another pair.
  const std::uint64_t size = part.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                            part.size());
}

// Its keys in sorted order, each with its value's JSON text.
void hash_content(crypto_generichash_state& state, const base::Json& event) {
  for (auto it = event.begin(); it != event.end(); ++it) {
    // Both keys are left out, so a resent announcement whose age changed hashes the same.
    if (it.key() == "id" || it.key() == "age") continue;
    hash_part(state, it.key());
    // The parser lets in valid UTF-8 only; nothing here throws.
    hash_part(state, it->dump(-1, ' ', false, base::Json::error_handler_t::replace));
  }
}

bool is_file_announcement(std::string_view kind, const base::Json& event) {
  if (kind != "send") return false;
  auto it = event.find("kind");
  return it != event.end() && it->is_string() && *it == "file";
}

}  // namespace

std::string event_kind(const base::Json& event) {
  if (!event.is_object()) return {};
  auto it = event.find("event");
  if (it == event.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The digest's first sizeof(size_t) bytes serve as the bucket hash; equality still compares all 16
// bytes.
std::size_t RoutedEvents::KeyHash::operator()(const Key& key) const {
  std::size_t h;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

std::vector<bool> RoutedEvents::fresh(std::string_view sign_in,
                                      const std::vector<base::Json>& events) {
  struct Told {
    Key slot;     // kind and id
    Key content;  // with the sign-in for a file announcement
  };
  std::vector<std::optional<Told>> told(events.size());
  std::unordered_map<Key, std::size_t, KeyHash> last_in_page;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const base::Json& event = events[i];
    if (!event.is_object()) continue;
    auto id_it = event.find("id");
    if (id_it == event.end()) continue;
    // A number 7 and a string "7" both give the id 7, so the two share a slot.
    std::optional<std::string> id = cursor_from_value(*id_it);
    if (!id) continue;
    const std::string kind = event_kind(event);

    Told t;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, t.slot.size());
    hash_part(state, kind);
    hash_part(state, *id);
    crypto_generichash_final(&state, t.slot.data(), t.slot.size());

    crypto_generichash_init(&state, nullptr, 0, t.content.size());
    // Other events hash an empty part in its place, so their content does not depend on the
    // sign-in.
    hash_part(state, is_file_announcement(kind, event) ? sign_in : std::string_view{});
    hash_content(state, event);
    crypto_generichash_final(&state, t.content.data(), t.content.size());

    // A later index overwrites an earlier one, leaving each slot's last position in the page.
    last_in_page[t.slot] = i;
    told[i] = t;
  }

  std::vector<bool> out(events.size(), true);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Events without a digest keep true. For the rest, act runs only at a slot's last position,
    // since && skips it otherwise, so earlier versions are not remembered.
    if (!told[i]) continue;
    // An earlier version of an id the page holds again is passed over.
    out[i] = last_in_page.at(told[i]->slot) == i && act(told[i]->slot, told[i]->content);
  }
  return out;
}

bool RoutedEvents::act(const Key& slot, const Key& content) {
  if (auto it = last_.find(slot); it != last_.end()) {
    // A seen slot moves to the end of order_ even when its content is unchanged; splice keeps the
    // iterator stored in last_ valid.
    order_.splice(order_.end(), order_, it->second.seen);
    if (it->second.content == content) return false;
    it->second.content = content;
    return true;
  }
  order_.push_back(slot);
  last_.emplace(slot, Last{content, std::prev(order_.end())});
  // With kept_ 2 and slots A and B kept, a new C drops A. The map entry is erased before the list
  // node whose key names it is popped.
  while (order_.size() > kept_) {
    last_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace notify
