/*
 * Reads the service's trigger subscriptions out of a JSON answer and looks up the params the
 * watcher needs for one trigger kind.
 */
#include "automation_base/subscriptions.h"

#include "automation_base/kinds.h"
#include "automation_base/switches.h"

namespace automations {

std::vector<Subscription> collect_subscriptions(const base::Json& answer) {
  std::vector<Subscription> list;
  if (!answer.is_object()) return list;
  auto triggers = answer.find("triggers");
  if (triggers == answer.end() || !triggers->is_array()) return list;
  for (const auto& element : *triggers) {
    if (!element.is_object()) continue;
    auto type = element.find("type");
    if (type == element.end() || !type->is_string()) continue;
    Subscription s;
    s.type = type->get<std::string>();
    auto params = element.find("params");
    // A missing params field becomes an empty object; a present one is kept whatever its JSON
    // type.
    s.params = params == element.end() ? base::Json::object() : *params;
    // Trigger types this computer does not watch are dropped here.
    if (is_watched_trigger(s.type)) list.push_back(std::move(s));
  }
  return list;
}

std::optional<base::Json> subscription_params(state::AppState& state,
                                              const config::Config& settings,
                                              std::string_view kind) {
  if (!trigger_enabled(settings, kind)) return std::nullopt;
  // An empty access token is treated as no one signed in.
  if (settings.access_token.empty()) return std::nullopt;
  // The runtime stays locked while its list is scanned. The first match wins, so a later duplicate
  // of the same kind is never used.
  auto runtime = state.automations_runtime.lock();
  for (const auto& s : runtime->subscriptions)
    if (s.type == kind) return s.params;
  return std::nullopt;
}

}  // namespace automations
