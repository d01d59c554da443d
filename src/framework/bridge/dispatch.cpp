// The page bridge's way in: a page call is checked (bridge key, own page,
// grants) and then handed to a framework service or the application's
// command handler; its answer goes back to the page on the main thread.

#include <atomic>

#include "framework/app_state.h"
#include "framework/bridge/acl.h"
#include "framework/webview/policy.h"

namespace framework {

using app_detail::json_text;
using app_detail::logger;

// ---- Responder ----

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Responder::resolve(nlohmann::ordered_json value) const {
  if (state_ && !state_->answered.exchange(true)) state_->deliver(true, std::move(value));
}

void Responder::reject(const std::string& error) const {
  if (state_ && !state_->answered.exchange(true)) state_->deliver(false, error);
}

namespace {

using BridgeData = std::pair<std::weak_ptr<AppState>, std::string>;  // the application and the window's label

bool is_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && webview_policy::is_own_page(uri);
}

// The answer to call `id` of window `label`, delivered to its page.
Responder answer_to(const std::shared_ptr<AppState>& state, const std::string& label, std::uint64_t id) {
  std::weak_ptr<AppState> weak = state;
  return Responder([weak, label, id](bool ok, nlohmann::ordered_json answer) {
    // After the events sent before it, as the core sent them.
    if (auto s = weak.lock())
      app_detail::send_to_pages(s, label, "__answer(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
                                              json_text(answer) + ")");
  });
}

// A granted call, to the framework service its key names ("plugin:<service>|<command>")
// or else to the application's handler.
void dispatch(AppState& state, App& app, Invocation& invocation) {
  const std::string key = invocation.command;
  if (key.starts_with("plugin:")) {
    const auto bar = key.find('|');
    const std::string service = key.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    invocation.command = bar == std::string::npos ? "" : key.substr(bar + 1);
    for (auto& plugin : state.plugins) {
      if (plugin.name != service || !plugin.command) continue;
      try {
        if (plugin.command(app, invocation)) return;
      } catch (const std::exception& e) {
        invocation.responder.reject(e.what());
        return;
      }
    }
    invocation.responder.reject("plugin " + service + " has no command " + invocation.command);
    return;
  }
  try {
    if (state.handler && state.handler(app, invocation)) return;
  } catch (const std::exception& e) {
    invocation.responder.reject(e.what());
    return;
  }
  invocation.responder.reject("command " + key + " not found");
}

// A page call (bridge/message.h). Before anything is dispatched: the message
// must carry the window's bridge key, which only the bridge script in the
// main frame of our own pages has (anything else is dropped unanswered, as
// its id may be one of the page's own calls), and the window must show one
// of our pages.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* holder = static_cast<BridgeData*>(data);
  auto state = holder->first.lock();
  if (!state) return;
  const std::string label = holder->second;
  WindowRecord* record = state->find(label);
  if (!record) return;

  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* raw = jsc_value_to_string(value);
  auto message = bridge_message::parse(raw);
  g_free(raw);
  if (!message) {
    logger()->info("ignoring a malformed message from window {}", label);
    return;
  }
  if (!bridge_message::key_matches(message->key, record->bridge_key)) {
    logger()->info("ignoring a message to window {} that did not come from the main frame of its page", label);
    return;
  }
  Invocation invocation;
  invocation.command = std::move(message->command);
  invocation.args = std::move(message->args);
  invocation.window_label = label;
  invocation.responder = answer_to(state, label, message->id);

  App app(state);
  const std::string& key = invocation.command;
  if (!is_local_page(record->view)) {
    logger()->info("refused {} from window {}: its page is not one of the program's own", key, label);
    invocation.responder.reject(acl::refusal(key));
    return;
  }
  if (auto refusal = acl::check_command(state->context.authority, key, label, is_local_page(record->view))) {
    invocation.responder.reject(*refusal);
    return;
  }
  dispatch(*state, app, invocation);
}

}  // namespace

void app_detail::connect_bridge(const std::shared_ptr<AppState>& state, WebKitUserContentManager* content,
                                const std::string& label) {
  webkit_user_content_manager_register_script_message_handler(content, "quorvel");
  g_signal_connect_data(content, "script-message-received::quorvel", G_CALLBACK(on_script_message),
                        new BridgeData(state, label),
                        [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags(0));
}

}  // namespace framework
