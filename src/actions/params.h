#pragma once
// Tolerant readers of an action's free-form parameters, two text rules the
// actions share, and the log's short detail of an action. Texts are counted
// in characters, never bytes, unless a rule says bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "actions/actions.h"
#include "base/json.h"

namespace actions {

// A string trimmed, a number or bool as its JSON text; anything else empty.
// Cut to the first `max` characters.
std::string param_text(const base::Json& params, std::string_view key, std::size_t max);

// A number, or a string such as "75%" read as one; always finite.
std::optional<double> param_number(const base::Json& params, std::string_view key);

// true/false, a whole number (non-zero is true), or "1"/"on"/"yes"/"true" and
// "0"/"no"/"off"/"false" in any case.
std::optional<bool> param_bool(const base::Json& params, std::string_view key);

// The first `max` characters and "…" when the text is longer.
std::string shorten_text(std::string_view text, std::size_t max);

// An http(s) address of at most 2,000 bytes without white space.
bool is_web_link(std::string_view text);

// The shortest decimal text that reads back to the value (a whole value
// without a fraction when `whole_plain`, else as the JSON writer puts it).
std::string number_text(double value, bool whole_plain);

}  // namespace actions
