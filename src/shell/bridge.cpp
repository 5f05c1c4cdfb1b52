// The command bridge: the page posts {cmd, args} to the script message handler
// "vantrel" and gets {ok: true, value} or {ok: false, error} back as JSON text.
// Every answer is delivered on the main thread; the reply is kept alive until then.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json.h"
#include "shell/bridge_policy.h"
#include "shell/shell_internal.h"

namespace shell {
namespace {

constexpr const char* HANDLER = "vantrel";

// One call waiting for its answer. Created, answered and released on the main
// thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::string cmd;
  std::string label;
  bool answered = false;

  ~PendingReply() {
    if (!answered) deliver(app::Answer{false, "The command ended without an answer."});
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }

  void deliver(const app::Answer& answer) {
    if (answered) return;
    answered = true;
    // The reply goes back as JSON text, which the page parses: building it as
    // an object here would run the engine's allocator in this process too.
    std::string text;
    if (answer.ok && (answer.text.empty() || base::Json::accept(answer.text))) {
      text = "{\"ok\":true,\"value\":" + (answer.text.empty() ? std::string("null") : answer.text) + "}";
    } else if (answer.ok) {
      text = "{\"ok\":false,\"error\":\"The program's answer could not be sent.\"}";
    } else {
      text = "{\"ok\":false,\"error\":" + base::json_quote(answer.text) + "}";
    }
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    if (bridge_log_enabled()) {
      if (answer.ok) {
        std::fprintf(stderr, "bridge: %s %s ok\n", label.c_str(), cmd.c_str());
      } else {
        std::fprintf(stderr, "bridge: %s %s error: %s\n", label.c_str(), cmd.c_str(),
                     answer.text.c_str());
      }
    }
  }
};

// Shared by the respond callback, released on the main thread whichever
// thread drops the last reference.
using PendingPtr = std::shared_ptr<PendingReply>;

PendingPtr make_pending(WebKitScriptMessageReply* reply, JSCContext* js, std::string cmd,
                        std::string label) {
  auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                             JSC_CONTEXT(g_object_ref(js)), std::move(cmd), std::move(label)};
  return PendingPtr(p, [](PendingReply* p) { post_to_main([p] { delete p; }); });
}

// The respond callback of a Call: answers once, on the main thread.
std::function<void(app::Answer)> responder(PendingPtr pending) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [pending = std::move(pending), once](app::Answer answer) {
    if (once->exchange(true)) return;
    post_to_main([pending, answer = std::move(answer)] { pending->deliver(answer); });
  };
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCContext* js = jsc_value_get_context(message);

  std::string cmd;
  base::Json args = base::Json::object();
  bool bytes_payload = false;
  std::string unreadable_args;
  if (jsc_value_is_object(message)) {
    JSCValue* c = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(c)) {
      char* s = jsc_value_to_string(c);
      cmd = s;
      g_free(s);
    }
    g_object_unref(c);
    JSCValue* a = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_typed_array(a) || jsc_value_is_array_buffer(a)) {
      bytes_payload = true;
    } else if (!jsc_value_is_undefined(a) && !jsc_value_is_null(a)) {
      char* json = jsc_value_to_json(a, 0);
      auto parsed = base::parse_json_strict(json ? json : "");
      g_free(json);
      if (parsed) {
        args = std::move(*parsed);
      } else {
        // Nested too deeply, or not turned into JSON at all: the command is
        // not run with arguments other than the page's.
        unreadable_args = parsed.error();
      }
    }
    g_object_unref(a);
  }

  auto pending = make_pending(reply, js, cmd.empty() ? "(none)" : cmd, w->label);
  if (cmd.empty()) {
    pending->deliver(app::Answer{false, "The call names no command."});
    return TRUE;
  }
  if (!unreadable_args.empty()) {
    pending->deliver(app::Answer{false, "The call's arguments could not be read: " + unreadable_args});
    return TRUE;
  }

  const char* uri = webkit_web_view_get_uri(w->view);
  BridgeRequest request{cmd, w->label, w->label, uri ? uri : ""};
  BridgeDecision decision = admit_request(permissions(), request);
  switch (decision.route) {
    case BridgeRoute::refused:
    case BridgeRoute::not_found:
      pending->deliver(app::Answer{false, decision.error});
      break;
    case BridgeRoute::builtin:
      // window|close, the one built-in offered: the caller's own window only,
      // whatever label the arguments name.
      pending->deliver(app::Answer{true, "null"});
      close_window(w->label);
      break;
    case BridgeRoute::own_command: {
      app::Call call;
      call.cmd = cmd;
      call.payload = std::move(args);
      call.bytes_payload = bytes_payload;
      call.window_label = w->label;
      call.respond = responder(pending);
      if (!hooks().invoke || !hooks().invoke(std::move(call))) {
        pending->deliver(app::Answer{false, not_found_text(cmd)});
      }
      break;
    }
  }
  return TRUE;
}

}  // namespace

void attach_bridge(Window& window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, HANDLER,
                                                                          nullptr);
  g_signal_connect(window.content, "script-message-with-reply-received::vantrel",
                   G_CALLBACK(on_message), &window);
}

}  // namespace shell
