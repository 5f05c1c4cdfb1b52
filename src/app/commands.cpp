/*
 * Dispatches the page's named commands. A fixed table maps each name to its body and to where it
 * runs. invoke_handler looks the name up, then either calls the body at once on the calling thread
 * or moves the call onto the shared task pool and runs it there. Each body reads its arguments in
 * order and stops at the first one that fails. It then calls into the settings, sign-in, sending,
 * automations, notify or updater code and turns the result into an Answer: JSON text on success,
 * the bare error text on failure. That Answer is passed to the call's respond callback.
 */
#include "app/commands.h"

#include <array>
#include <string_view>
#include <utility>

#include "app/args.h"
#include "app/settings_commands.h"
#include "app/sign_in.h"
#include "automations/automations.h"
#include "base/task_pool.h"
#include "notify/notify.h"
#include "send/send.h"
#include "updater/updater.h"

namespace app {
namespace {

// A main body runs inline on the thread that called invoke_handler. A task body runs on a pool
// thread, possibly after invoke_handler has already returned.
enum class Runs { main, task };

using Body = Answer (*)(const Context&, const Call&);

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

// "null" is the JSON literal, so commands with nothing to return still answer with valid JSON.
Answer null_answer() { return {true, "null"}; }
Answer error_answer(std::string text) { return {false, std::move(text)}; }

Answer value_answer(const base::OrderedJson& value) {
  // Output is compact (indent -1), non-ASCII is left unescaped, and invalid UTF-8 is replaced
  // instead of raising an error during serialization.
  return {true, value.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace)};
}

Answer text_answer(const std::string& text) { return {true, base::json_quote(text)}; }

Answer answer_of(const base::Status& status) {
  return status ? null_answer() : error_answer(status.error());
}

Answer answer_of(const base::Result<std::string>& result) {
  return result ? text_answer(*result) : error_answer(result.error());
}

// Reads one argument into `out`; on failure leaves the error answer in `fail`.
template <class T>
bool read(base::Result<T> result, T& out, Answer& fail) {
  // On failure, out is left untouched and fail holds the reader's full error text.
  if (!result) {
    fail = error_answer(result.error());
    return false;
  }
  out = std::move(*result);
  return true;
}

Answer cmd_status(const Context& c, const Call&) {
  return value_answer(status_to_json(status(c.app, c.state, *c.updates)));
}

Answer cmd_sign_in(const Context& c, const Call&) { return answer_of(sign_in(c.app, c.state)); }

Answer cmd_sign_out(const Context& c, const Call&) { return answer_of(sign_out(c.state)); }

Answer cmd_get_config(const Context& c, const Call&) {
  return {true, config::serialize_config(get_config(c.state))};
}

Answer cmd_set_config(const Context& c, const Call& call) {
  Answer fail;
  config::Config given;
  if (!read(arg_config(call, "config"), given, fail)) return fail;
  return answer_of(set_config(c.state, given));
}

Answer cmd_media_filter(const Context& c, const Call&) {
  return value_answer(media_filter_to_json(media_filter(c.state)));
}

Answer cmd_set_media_filter(const Context& c, const Call& call) {
  Answer fail;
  config::FilterMode mode{};
  std::vector<std::string> apps;
  // The arguments are read in order; if mode fails, apps is never read and the answer carries
  // mode's error.
  if (!read(arg_filter_mode(call, "mode"), mode, fail)) return fail;
  if (!read(arg_string_list(call, "apps"), apps, fail)) return fail;
  return answer_of(set_media_filter(c.state, mode, apps));
}

Answer cmd_get_autostart(const Context& c, const Call&) {
  base::Result<bool> enabled = get_autostart(c.app);
  if (!enabled) return error_answer(enabled.error());
  // The answer text is the JSON literal true or false, built directly instead of through
  // value_answer.
  return {true, *enabled ? "true" : "false"};
}

Answer cmd_set_autostart(const Context& c, const Call& call) {
  Answer fail;
  bool enabled = false;
  if (!read(arg_bool(call, "enabled"), enabled, fail)) return fail;
  return answer_of(set_autostart(c.app, enabled));
}

Answer cmd_check_updates(const Context& c, const Call&) {
  // The update check runs on the task pool while this command answers null at once. app and
  // updates are copied into the task, so it does not depend on this call's context.
  base::TaskPool::shared().spawn(
      [app = c.app, updates = c.updates] { updater::check_for_update(app, updates); });
  return null_answer();
}

Answer cmd_send_state(const Context& c, const Call&) {
  return value_answer(sending::send_state_to_json(sending::send_state(c.state)));
}

Answer cmd_send_refresh(const Context& c, const Call&) {
  return answer_of(sending::send_refresh(c.state));
}

Answer cmd_send_text(const Context& c, const Call& call) {
  Answer fail;
  std::string to, text;
  if (!read(arg_string(call, "to"), to, fail)) return fail;
  if (!read(arg_string(call, "text"), text, fail)) return fail;
  return answer_of(sending::send_text(c.state, to, text));
}

Answer cmd_send_clipboard_to(const Context& c, const Call& call) {
  Answer fail;
  std::string to;
  if (!read(arg_string(call, "to"), to, fail)) return fail;
  return answer_of(sending::send_clipboard_to(c.state, to));
}

Answer cmd_send_files_to(const Context& c, const Call& call) {
  Answer fail;
  std::string to;
  if (!read(arg_string(call, "to"), to, fail)) return fail;
  // send_files_to returns nothing here, so this command answers null whatever happens inside it.
  sending::send_files_to(c.app, c.state, to);
  return null_answer();
}

Answer cmd_ring_device(const Context& c, const Call& call) {
  Answer fail;
  std::string to;
  bool stop = false;
  if (!read(arg_string(call, "to"), to, fail)) return fail;
  if (!read(arg_bool(call, "stop"), stop, fail)) return fail;
  return answer_of(sending::ring_device(c.state, to, stop));
}

Answer cmd_stop_ringing(const Context&, const Call&) {
  sending::stop_ring();
  return null_answer();
}

Answer cmd_pick_save_dir(const Context& c, const Call&) {
  base::Result<std::optional<std::string>> picked = sending::pick_save_dir(c.app, c.state);
  if (!picked) return error_answer(picked.error());
  // There are three outcomes: an error text, the picked directory as a JSON string, or null when
  // pick_save_dir gives an empty optional.
  return *picked ? text_answer(**picked) : null_answer();
}

Answer cmd_reset_save_dir(const Context& c, const Call&) {
  return answer_of(sending::reset_save_dir(c.state));
}

Answer cmd_open_received(const Context& c, const Call& call) {
  Answer fail;
  std::string path;
  bool folder = false;
  if (!read(arg_string(call, "path"), path, fail)) return fail;
  if (!read(arg_bool(call, "folder"), folder, fail)) return fail;
  sending::open_received(c.state, path, folder);
  return null_answer();
}

Answer cmd_open_link(const Context&, const Call& call) {
  Answer fail;
  std::string url;
  if (!read(arg_string(call, "url"), url, fail)) return fail;
  sending::open_link(url);
  return null_answer();
}

Answer cmd_copy_received(const Context&, const Call& call) {
  Answer fail;
  std::string text;
  if (!read(arg_string(call, "text"), text, fail)) return fail;
  return answer_of(notify::copy_text_to_clipboard(text));
}

Answer cmd_automations_state(const Context& c, const Call&) {
  return value_answer(automations::automations_state_to_json(automations::automations_state(c.state)));
}

Answer cmd_set_automations(const Context& c, const Call& call) {
  Answer fail;
  bool enabled = false;
  if (!read(arg_bool(call, "enabled"), enabled, fail)) return fail;
  return answer_of(automations::set_automations(c.state, enabled));
}

Answer cmd_set_run_commands(const Context& c, const Call& call) {
  Answer fail;
  config::CommandMode mode{};
  if (!read(arg_command_mode(call, "mode"), mode, fail)) return fail;
  return answer_of(automations::set_run_commands(c.state, mode));
}

Answer cmd_forget_command(const Context& c, const Call& call) {
  Answer fail;
  std::string command;
  if (!read(arg_string(call, "command"), command, fail)) return fail;
  return answer_of(automations::forget_command(c.state, command));
}

Answer cmd_set_automation_switch(const Context& c, const Call& call) {
  Answer fail;
  std::string key;
  bool on = false;
  if (!read(arg_string(call, "key"), key, fail)) return fail;
  if (!read(arg_bool(call, "on"), on, fail)) return fail;
  return answer_of(automations::set_automation_switch(c.state, key, on));
}

Answer cmd_clear_automation_log(const Context& c, const Call&) {
  automations::clear_automation_log(c.state);
  return null_answer();
}

Answer cmd_ask_get(const Context& c, const Call& call) {
  Answer fail;
  std::int64_t id = 0;
  if (!read(arg_id(call, "id"), id, fail)) return fail;
  std::optional<base::OrderedJson> ask = automations::ask_get(c.state, id);
  // An empty result from ask_get answers null, not an error.
  return ask ? value_answer(*ask) : null_answer();
}

Answer cmd_ask_answer(const Context&, const Call& call) {
  Answer fail;
  std::int64_t id = 0;
  std::optional<std::uint64_t> choice;
  std::optional<std::string> text;
  std::optional<double> number;
  // choice, text and number are each optional; a missing key or null leaves them empty. All three
  // are passed on, and text is moved.
  if (!read(arg_id(call, "id"), id, fail)) return fail;
  if (!read(arg_opt_u64(call, "choice"), choice, fail)) return fail;
  if (!read(arg_opt_string(call, "text"), text, fail)) return fail;
  if (!read(arg_opt_f64(call, "number"), number, fail)) return fail;
  return answer_of(automations::ask_answer(id, choice, std::move(text), number));
}

// Seven entries run as tasks: sign_in, sign_out, send_refresh, send_text, send_clipboard_to,
// ring_device and pick_save_dir; the rest answer inline. Names are matched in table order, so a
// duplicate name would only ever reach its first entry. Adding a command means adding a row and
// raising the size 30.
constexpr std::array<Command, 30> COMMANDS{{
    {"status", Runs::main, cmd_status},
    {"sign_in", Runs::task, cmd_sign_in},
    {"sign_out", Runs::task, cmd_sign_out},
    {"get_config", Runs::main, cmd_get_config},
    {"set_config", Runs::main, cmd_set_config},
    {"media_filter", Runs::main, cmd_media_filter},
    {"set_media_filter", Runs::main, cmd_set_media_filter},
    {"get_autostart", Runs::main, cmd_get_autostart},
    {"set_autostart", Runs::main, cmd_set_autostart},
    {"check_updates", Runs::main, cmd_check_updates},
    {"send_state", Runs::main, cmd_send_state},
    {"send_refresh", Runs::task, cmd_send_refresh},
    {"send_text", Runs::task, cmd_send_text},
    {"send_clipboard_to", Runs::task, cmd_send_clipboard_to},
    {"send_files_to", Runs::main, cmd_send_files_to},
    {"ring_device", Runs::task, cmd_ring_device},
    {"stop_ringing", Runs::main, cmd_stop_ringing},
    {"pick_save_dir", Runs::task, cmd_pick_save_dir},
    {"reset_save_dir", Runs::main, cmd_reset_save_dir},
    {"open_received", Runs::main, cmd_open_received},
    {"open_link", Runs::main, cmd_open_link},
    {"copy_received", Runs::main, cmd_copy_received},
    {"automations_state", Runs::main, cmd_automations_state},
    {"set_automations", Runs::main, cmd_set_automations},
    {"set_run_commands", Runs::main, cmd_set_run_commands},
    {"forget_command", Runs::main, cmd_forget_command},
    {"set_automation_switch", Runs::main, cmd_set_automation_switch},
    {"clear_automation_log", Runs::main, cmd_clear_automation_log},
    {"ask_get", Runs::main, cmd_ask_get},
    {"ask_answer", Runs::main, cmd_ask_answer},
}};

// A linear search with an exact, case-sensitive comparison, so "Status" finds nothing.
const Command* find_command(std::string_view name) {
  for (const auto& c : COMMANDS)
    if (c.name == name) return &c;
  return nullptr;
}

void respond(const Call& call, Answer answer) {
  // A call without a respond callback still runs, but its answer is dropped.
  if (call.respond) call.respond(std::move(answer));
}

}  // namespace

bool invoke_handler(const Context& ctx, Call call) {
  const Command* command = find_command(call.cmd);
  // An unknown name returns false before anything runs and leaves the answer to the caller.
  if (!command) return false;
  if (command->runs == Runs::main) {
    respond(call, command->body(ctx, call));
  } else {
    // call is moved into the task and must not be used after this line. ctx and the body pointer
    // are copied into the task.
    base::TaskPool::shared().spawn([ctx, call = std::move(call), body = command->body] {
      respond(call, body(ctx, call));
    });
  }
  // True means the command was found, not that it succeeded; for a task command the body may not
  // have run yet.
  return true;
}

}  // namespace app
