#pragma once
// The question actions: "ask" (buttons), "ask_text" and "ask_number". They
// build the question from the params, wait for automations::ask_user and turn
// its answer into the outcome.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "actions/executor.h"
#include "state/app_state.h"

namespace actions {

inline constexpr std::size_t CHOICE_LIMIT = 3;
inline constexpr std::size_t CHOICE_CHARS = 30;
inline constexpr std::size_t ANSWER_TEXT_CHARS = 1000;

// The params' choices: strings trimmed and cut, blank ones and non-strings
// skipped, at most CHOICE_LIMIT.
std::vector<std::string> read_choices(const base::Json& params);

// {"max", "min", "placeholder"} as read from the params.
base::Json question_extra(const base::Json& params);

// The number raised to min and lowered to max (a max below min ignored).
double clamp_answer(double value, std::optional<double> min, std::optional<double> max);

// The outcome of the question's answer.
ActionOutcome question_outcome(const std::string& type, const std::vector<std::string>& choices,
                               const base::Json& params, const automations::AskAnswer& answer);

}  // namespace actions
