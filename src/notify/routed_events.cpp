#include "notify/routed_events.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "notify/records.h"

namespace notify {
namespace {

void hash_part(crypto_generichash_state& state, std::string_view part) {
  // Length first, so that no kind and id run together into another pair.
  const std::uint64_t size = part.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                            part.size());
}

}  // namespace

std::size_t RoutedEvents::KeyHash::operator()(const Key& key) const {
  std::size_t h;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

bool RoutedEvents::first_time(std::string_view kind, const base::Json& event) {
  if (!event.is_object()) return true;
  auto it = event.find("id");
  if (it == event.end()) return true;
  std::optional<std::string> id = cursor_from_value(*it);
  if (!id) return true;

  Key key;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, key.size());
  hash_part(state, kind);
  hash_part(state, *id);
  crypto_generichash_final(&state, key.data(), key.size());

  if (!keys_.insert(key).second) return false;
  order_.push_back(key);
  while (order_.size() > kept_) {
    keys_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace notify
