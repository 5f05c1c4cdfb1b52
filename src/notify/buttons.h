#pragma once
// The action buttons and the attachment of a notification event, read from
// its JSON, and the rule that picks the toast's buttons among the actions.
//
// A record is a JSON object (unknown keys skipped, a missing key or null takes
// the default) or an array of the values in field order; a value of the wrong
// type makes the whole record unreadable. A key given twice is refused by the
// strict parser (base::parse_json_strict) before these readers see it.

#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "notify/notify.h"

namespace notify {

inline constexpr std::size_t TOAST_BUTTONS_MAX = 3;

base::Result<Action> read_action(const base::Json& value);
base::Result<Attach> read_attach(const base::Json& value);
// An array of actions; null reads as none. One unreadable action fails all.
base::Result<std::vector<Action>> read_actions(const base::Json& value);

// The first three actions of kind "view", "http" or "copy" whose label is not
// blank, unchanged and in order.
std::vector<Action> toast_buttons(std::vector<Action> actions);

}  // namespace notify
