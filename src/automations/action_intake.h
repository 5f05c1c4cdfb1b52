#pragma once
// Actions coming in: pushed by the long-poll (accept_action) or listed by the
// service (fetch_actions, which serves questions only). Each new id gets one
// run task; an id already seen, or one whose question or run is still alive,
// is not taken in again.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "automation_base/action_request.h"
#include "base/json.h"
#include "state/app_state.h"

namespace automations {

inline constexpr std::size_t SEEN_ACTION_LIMIT = 300;
inline constexpr std::size_t AUTOMATION_NAME_CHARS = 80;
inline constexpr const char* DEFAULT_AUTOMATION_NAME = "An automation";

// An id or a time given as a JSON integer or a decimal string.
std::optional<std::int64_t> json_as_int64(const base::Json& value);

// The action read leniently; none without a usable id.
std::optional<ActionRequest> read_action(const base::Json& action);

// json_as_int64 of each element's "id", in order; unusable ones skipped.
std::vector<std::int64_t> collect_action_ids(const std::vector<base::Json>& list);

// Takes the answer senders of the waiting questions whose ids are not listed,
// among those registered at or before `registered_before` (later ones are
// newer than the list); the entries stay.
std::vector<AnswerSender> take_stale_ask_senders(std::vector<PendingAsk>& asks,
                                                 const std::vector<std::int64_t>& ids,
                                                 std::uint64_t registered_before);

// Adds the id to a ring that keeps the newest `limit`.
void remember_id(std::deque<std::int64_t>& ring, std::int64_t id, std::size_t limit);

}  // namespace automations
