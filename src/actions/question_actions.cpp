/*
 * Runs the question actions: ask_question reads title, message, choices and the extra number and
 * placeholder fields from the params, asks through ask_user_then with the action's deadline, and
 * its callback passes the answer through question_outcome to the done handler. The same function
 * serves as a blocking handler, wrapped by blocking_form, and as a waiting handler.
 * question_outcome accepts only the answer kind that fits the action type, so a mismatched answer
 * counts as dismissed, and it re-reads min and max to clamp a number answer.
 */
#include "actions/question_actions.h"

#include <algorithm>

#include "actions/handlers.h"
#include "actions/params.h"
#include "automation_base/ask_end.h"
#include "base/utf8.h"

namespace actions {
namespace {

using Kind = automations::AskAnswer::Kind;

// The failure reused for a dismissal, a mismatched answer kind and an out-of-range choice.
ActionOutcome dismissed() { return failed("dismissed"); }

void ask_question(const state::StatePtr& state, const automations::ActionRequest& action,
                  const base::Json& params, const config::Config&, OutcomeHandler done) {
  std::string title = param_text(params, "title", 100);
  // A blank title falls back to the automation's name.
  if (title.empty()) title = action.automation;
  std::string message = param_text(params, "message", 500);
  std::vector<std::string> choices = read_choices(params);
  // Only plain "ask" gets a default "OK" button; ask_text and ask_number may go out without
  // choices.
  if (action.type == "ask" && choices.empty()) choices.push_back("OK");
  ask_user_then(
      state, action, action.type, title, message, choices, question_extra(params),
      ask_deadline(action),
      [type = action.type, choices, params, done = std::move(done)](automations::AskAnswer answer) {
        done(question_outcome(type, choices, params, answer));
      });
}

}  // namespace

std::vector<std::string> read_choices(const base::Json& params) {
  std::vector<std::string> choices;
  if (!params.is_object()) return choices;
  auto it = params.find("choices");
  if (it == params.end() || !it->is_array()) return choices;
  for (const auto& element : *it) {
    // The limit is checked before blanks are skipped, so blanks use no slot: ["a", "", "b", "c",
    // "d"] keeps a, b, c.
    if (choices.size() == CHOICE_LIMIT) break;
    if (!element.is_string()) continue;
    std::string_view text = base::trim_unicode(element.get_ref<const std::string&>());
    if (text.empty()) continue;
    choices.emplace_back(base::utf8_prefix(text, CHOICE_CHARS));
  }
  return choices;
}

base::Json question_extra(const base::Json& params) {
  // A missing or unreadable min or max is written as JSON null, so both keys are always present.
  auto number_or_null = [](std::optional<double> v) { return v ? base::Json(*v) : base::Json(); };
  base::Json extra = base::Json::object();
  extra["max"] = number_or_null(param_number(params, "max"));
  extra["min"] = number_or_null(param_number(params, "min"));
  extra["placeholder"] = param_text(params, "placeholder", 80);
  return extra;
}

double clamp_answer(double value, std::optional<double> min, std::optional<double> max) {
  double low = min.value_or(std::numeric_limits<double>::lowest());
  // A max below min is ignored: with min 10 and max 5, 3 becomes 10 and 20 stays 20.
  double high = max && *max >= low ? *max : std::numeric_limits<double>::max();
  return std::clamp(value, low, high);
}

ActionOutcome question_outcome(const std::string& type, const std::vector<std::string>& choices,
                               const base::Json& params, const automations::AskAnswer& answer) {
  switch (answer.kind) {
    case Kind::Choice:
      // An index outside the choices counts as dismissed, so choices is never read out of range.
      if (type != "ask" || answer.choice >= choices.size()) return dismissed();
      return succeeded("Tapped \u201c" + choices[answer.choice] + "\u201d",
                       {{"choice", choices[answer.choice]}, {"index", answer.choice}});
    case Kind::Text: {
      if (type != "ask_text") return dismissed();
      std::string text(base::utf8_prefix(base::trim_unicode(answer.text), ANSWER_TEXT_CHARS));
      return succeeded("Answered", {{"text", std::move(text)}});
    }
    case Kind::Number: {
      if (type != "ask_number") return dismissed();
      // min and max come from the params again rather than from the answer: with min 0 and max 10,
      // an answer of 12 gives "Answered 10".
      double value = clamp_answer(answer.number, param_number(params, "min"),
                                  param_number(params, "max"));
      return succeeded("Answered " + number_text(value, true), {{"number", value}});
    }
    case Kind::Dismissed: return dismissed();
    case Kind::Expired: return failed("expired");
    case Kind::Ended: {
      ActionOutcome o = failed(automations::ask_end_text(answer.reason, answer.device));
      // Unlike the other failures, this one carries skip_report.
      o.skip_report = true;
      return o;
    }
  }
  // Reached only for a kind value outside the cases above.
  return dismissed();
}

void add_question_handlers(HandlerTable& table) {
  // The same three kinds go into both tables, so each question kind can run either way.
  for (const char* kind : {"ask", "ask_text", "ask_number"}) table[kind] = blocking_form(ask_question);
}

void add_waiting_question_handlers(WaitingHandlerTable& table) {
  for (const char* kind : {"ask", "ask_text", "ask_number"}) table[kind] = ask_question;
}

}  // namespace actions
