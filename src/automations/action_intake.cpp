/*
 * Takes action requests from the service's JSON, parses them into ActionRequest values and starts
 * each new one on the shared task pool. A delivered id is kept from running twice by three checks:
 * report_owed, a bounded ring of seen ids, and the list of running ids in the locked automations
 * runtime. fetch_actions polls the service and ends pending questions that are no longer listed.
 * It then accepts only the question-type actions from that list. Ids may arrive as JSON integers
 * or as decimal strings, and json_as_int64 reads both.
 */
#include "automations/action_intake.h"

#include <algorithm>
#include <charconv>

#include "automations/action_runs.h"
#include "automations/api_call.h"
#include "automations/automations.h"
#include "automations/owed_reports.h"
#include "base/task_pool.h"
#include "base/utf8.h"

namespace automations {
namespace {

bool contains(const auto& list, std::int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string automation_name(const base::Json& action) {
  auto it = action.find("automation");
  std::string name;
  if (it != action.end()) {
    if (it->is_string()) {
      name = it->get<std::string>();
    } else if (it->is_object()) {
      auto n = it->find("name");
      if (n != it->end() && n->is_string()) name = n->get<std::string>();
    }
  }
  // The name comes from a string or from an object's "name" string. Any other type, or a name
  // blank after trimming, gives DEFAULT_AUTOMATION_NAME; a long one is cut by utf8_prefix to
  // AUTOMATION_NAME_CHARS.
  std::string_view trimmed = base::trim_unicode(name);
  if (trimmed.empty()) return DEFAULT_AUTOMATION_NAME;
  return std::string(base::utf8_prefix(trimmed, AUTOMATION_NAME_CHARS));
}

// True only when the element's "action" object has a "type" string naming one of the three
// question kinds.
bool is_question_type(const base::Json& element) {
  if (!element.is_object()) return false;
  auto action = element.find("action");
  if (action == element.end() || !action->is_object()) return false;
  auto type = action->find("type");
  if (type == action->end() || !type->is_string()) return false;
  const auto& t = type->get_ref<const std::string&>();
  return t == "ask" || t == "ask_text" || t == "ask_number";
}

}  // namespace

std::optional<std::int64_t> json_as_int64(const base::Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      // An unsigned value above INT64_MAX cannot be held and gives none.
      if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    return value.get<std::int64_t>();
  }
  if (!value.is_string()) return std::nullopt;
  // Strings are trimmed first, so " 42 " gives 42. "4 2" and "42.0" give none, because from_chars
  // must consume the whole text.
  std::string_view text = base::trim_unicode(value.get_ref<const std::string&>());
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    // A leading "+" is dropped because from_chars refuses it. "+-5" is refused so that no number
    // carries two signs.
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<ActionRequest> read_action(const base::Json& action) {
  if (!action.is_object()) return std::nullopt;
  auto id_value = action.find("id");
  if (id_value == action.end()) return std::nullopt;
  auto id = json_as_int64(*id_value);
  // An action without a readable id is dropped entirely; every other field has a default.
  if (!id) return std::nullopt;
  ActionRequest r;
  r.id = *id;
  r.automation = automation_name(action);
  auto inner = action.find("action");
  if (inner != action.end() && inner->is_object()) {
    auto type = inner->find("type");
    if (type != inner->end() && type->is_string()) r.type = type->get<std::string>();
    auto params = inner->find("params");
    if (params != inner->end() && params->is_object()) r.params = *params;
  }
  auto expires = action.find("expires_at");
  // An unreadable expires_at counts as 0, which means no expiry.
  if (expires != action.end()) r.expires_at = json_as_int64(*expires).value_or(0);
  auto test = action.find("test");
  // Only a JSON true sets test; the string "true" or the number 1 leave it false.
  r.test = test != action.end() && test->is_boolean() && test->get<bool>();
  return r;
}

std::vector<std::int64_t> collect_action_ids(const std::vector<base::Json>& list) {
  std::vector<std::int64_t> ids;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto it = element.find("id");
    if (it == element.end()) continue;
    // Elements with a missing or unreadable id are skipped, so ids can be shorter than the list.
    if (auto id = json_as_int64(*it)) ids.push_back(*id);
  }
  return ids;
}

std::vector<AnswerSender> take_stale_ask_senders(std::vector<PendingAsk>& asks,
                                                 const std::vector<std::int64_t>& ids,
                                                 std::uint64_t registered_before) {
  std::vector<AnswerSender> taken;
  for (auto& pending : asks) {
    // An ask registered after the request went out is newer than the answer and is kept.
    if (pending.registered > registered_before) continue;
    // An ask that is still listed, or whose sender was already taken, is kept. Resetting the taken
    // sender means a later fetch cannot end the same ask again.
    if (contains(ids, pending.ask.id) || !pending.answer) continue;
    taken.push_back(std::move(*pending.answer));
    pending.answer.reset();
  }
  return taken;
}

void remember_id(std::deque<std::int64_t>& ring, std::int64_t id, std::size_t limit) {
  ring.push_back(id);
  while (ring.size() > limit) ring.pop_front();
}

void accept_action(const state::StatePtr& state, base::Json action) {
  auto request = read_action(action);
  if (!request) return;
  // Performed by an earlier run, whose result is still on its way.
  if (report_owed(request->id)) return;
  {
    auto runtime = state->automations_runtime.lock();
    // The checks and both insertions happen under one lock, so two deliveries of the same id at
    // once start only one run.
    if (contains(runtime->seen_action_ids, request->id)) return;
    // A run or question still alive keeps its id even after the ring forgot it.
    if (contains(runtime->running_action_ids, request->id)) return;
    remember_id(runtime->seen_action_ids, request->id, SEEN_ACTION_LIMIT);
    runtime->running_action_ids.push_back(request->id);
  }
  const std::int64_t id = request->id;
  if (base::TaskPool::shared().spawn([state, request = std::move(*request)]() mutable {
        run_action_task(std::move(request), state);
      }))
    return;
  // Not run after all: the next delivery of the action may take it up.
  {
    auto runtime = state->automations_runtime.lock();
    std::erase(runtime->running_action_ids, id);
    std::erase(runtime->seen_action_ids, id);
  }
  // Waiters on action_run_ended are woken because an id just left the running list.
  state->action_run_ended.notify();
}

void fetch_actions(const state::StatePtr& state) {
  // Only questions registered before the request went out can be ended by its answer.
  std::uint64_t registered_before = 0;
  {
    auto runtime = state->automations_runtime.lock();
    // One less than the number the next ask will be registered with.
    registered_before = runtime->next_ask_registration - 1;
  }
  auto answer = api_call(*state, "GET", "/automations/device/actions", std::nullopt);
  // A failed call or a non-200 status changes nothing, so no ask is ended without a real answer.
  if (!answer || answer->status != 200) return;
  std::vector<base::Json> list;
  if (answer->body.is_object()) {
    auto actions = answer->body.find("actions");
    if (actions != answer->body.end() && actions->is_array())
      list.assign(actions->begin(), actions->end());
  }
  std::vector<std::int64_t> ids = collect_action_ids(list);
  std::vector<AnswerSender> senders;
  {
    auto runtime = state->automations_runtime.lock();
    senders = take_stale_ask_senders(runtime->asks, ids, registered_before);
  }
  for (auto& sender : senders) {
    AskAnswer ended;
    ended.kind = AskAnswer::Kind::Ended;
    ended.reason = "closed";
    // The senders run after the runtime lock is released, so sending never happens under it.
    sender.send(std::move(ended));
  }
  for (auto& element : list)
    if (is_question_type(element)) accept_action(state, std::move(element));
}

}  // namespace automations
