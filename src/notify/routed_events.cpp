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
  // Length first, so that no two parts run together into another pair.
  const std::uint64_t size = part.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&size), sizeof size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                            part.size());
}

// Its keys in sorted order, each with its value's JSON text; the id is hashed
// on its own, as cursor_from_value reads it.
void hash_content(crypto_generichash_state& state, const base::Json& event) {
  for (auto it = event.begin(); it != event.end(); ++it) {
    if (it.key() == "id" || it.key() == "age") continue;
    hash_part(state, it.key());
    // The parser lets in valid UTF-8 only; nothing here throws.
    hash_part(state, it->dump(-1, ' ', false, base::Json::error_handler_t::replace));
  }
}

}  // namespace

std::size_t RoutedEvents::KeyHash::operator()(const Key& key) const {
  std::size_t h;
  std::memcpy(&h, key.data(), sizeof h);
  return h;
}

void RoutedEvents::start_sign_in(std::string_view refresh_token) {
  Key sign_in;
  crypto_generichash(sign_in.data(), sign_in.size(),
                     reinterpret_cast<const unsigned char*>(refresh_token.data()),
                     refresh_token.size(), nullptr, 0);
  if (signed_in_ && sign_in == sign_in_) return;
  sign_in_ = sign_in;
  signed_in_ = true;
  keys_.clear();
  order_.clear();
}

bool RoutedEvents::first_time(std::string_view refresh_token, std::string_view kind,
                              const base::Json& event) {
  if (!event.is_object()) return true;
  auto it = event.find("id");
  if (it == event.end()) return true;
  std::optional<std::string> id = cursor_from_value(*it);
  if (!id) return true;
  start_sign_in(refresh_token);

  Key key;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, key.size());
  hash_part(state, kind);
  hash_part(state, *id);
  hash_content(state, event);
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
