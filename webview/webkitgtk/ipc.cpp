// Page commands: the page API's messages, their checks in order (invoke key, built-ins,
// access table, the application's handler) and the one reply each call gets.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "webview/script_json.h"
#include "internal.h"

namespace webview {
namespace {

using WindowPtr = std::shared_ptr<WindowState>;

// Replies held back from pages that posted with a wrong key; the oldest goes beyond this.
constexpr size_t kWithheldLimit = 256;

// A string value's UTF-8 bytes: a NUL inside the text ends no C string here.
std::string string_bytes(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) out = string_bytes(value);
  g_clear_object(&value);
  return out;
}

// Deeper values are refused rather than walked: the walk recurses.
constexpr int kMaxArgsDepth = 512;

// The page's argument value, already a plain JSON value (the page API copied it through
// JSON), as the JSON text of it would parse: integral numbers below 1e21 are integers.
std::optional<Json> json_of(JSCValue* value, int depth) {
  if (depth > kMaxArgsDepth) return std::nullopt;
  if (jsc_value_is_boolean(value)) return Json(static_cast<bool>(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e21) {
      if (number >= -9223372036854775808.0 && number < 9223372036854775808.0)
        return Json(static_cast<std::int64_t>(number));
      if (number >= 0 && number < 18446744073709551616.0) return Json(static_cast<std::uint64_t>(number));
    }
    return Json(number);
  }
  if (jsc_value_is_string(value)) return Json(string_bytes(value));
  if (jsc_value_is_array(value)) {
    Json out = Json::array();
    JSCValue* length_value = jsc_value_object_get_property(value, "length");
    const auto length = static_cast<guint>(jsc_value_to_int32(length_value));
    g_object_unref(length_value);
    for (guint i = 0; i < length; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, i);
      std::optional<Json> converted = json_of(item, depth + 1);
      g_object_unref(item);
      if (!converted) return std::nullopt;
      out.push_back(std::move(*converted));
    }
    return out;
  }
  if (jsc_value_is_object(value)) {
    Json out = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* member = jsc_value_object_get_property(value, *name);
      std::optional<Json> converted = json_of(member, depth + 1);
      g_object_unref(member);
      if (!converted) {
        g_strfreev(names);
        return std::nullopt;
      }
      out[*name] = std::move(*converted);
    }
    g_strfreev(names);
    return out;
  }
  return Json();  // null
}

bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Keeps the reply from answering: a forged call must learn nothing, not even a refusal.
void withhold(WindowState& window, WebKitScriptMessageReply* reply) {
  window.withheld.push_back(webkit_script_message_reply_ref(reply));
  if (window.withheld.size() > kWithheldLimit) {
    webkit_script_message_reply_unref(window.withheld.front());
    window.withheld.pop_front();
  }
}

void send_reply(ReplyState& state, const std::string& text) {
  if (!state.reply) return;
  JSCValue* value = jsc_value_new_string(state.context, text.c_str());
  webkit_script_message_reply_return_value(state.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(state.reply);
  state.reply = nullptr;
  g_clear_object(&state.context);
}

// The page API unwraps {"ok": value} or {"err": text}; the page's promise then resolves
// with the value or rejects with exactly the text.
void answer(const std::shared_ptr<ReplyState>& state, const Json& envelope) {
  if (state->replied.exchange(true)) return;
  auto app = state->app.lock();
  if (!app) return;
  (void)run_or_enqueue(app, [state, text = safe_dump(envelope)] { send_reply(*state, text); });
}

std::string address_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// The layer's own commands; `args` is the page's argument value.
void run_builtin(const WindowPtr& window, const std::string& command, const Json& args, Responder& responder) {
  AppState& app = *window->app;
  const Identity& identity = app.context.identity;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto id_arg = [&](const char* key) -> std::optional<long long> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) return std::nullopt;
    return args[key].get<long long>();
  };
  if (command == "plugin:app|name") return responder.resolve(identity.product_name);
  if (command == "plugin:app|version") return responder.resolve(identity.version);
  if (command == "plugin:app|identifier") return responder.resolve(identity.identifier);
  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
    bool listen = command == "plugin:event|listen";
    auto event = text_arg("event");
    auto id = id_arg(listen ? "handler" : "eventId");
    if (!event || !id) return responder.reject(command + ": expected a string event and an integer id");
    if (listen) {
      window->listeners[*event].insert(*id);
      return responder.resolve(*id);
    }
    auto found = window->listeners.find(*event);
    if (found != window->listeners.end()) {
      found->second.erase(*id);
      if (found->second.empty()) window->listeners.erase(found);
    }
    return responder.resolve(nullptr);
  }
  if (command == "plugin:event|emit") {
    auto event = text_arg("event");
    if (!event) return responder.reject(command + ": expected a string event");
    nlohmann::ordered_json payload;
    if (args.is_object() && args.contains("payload")) payload = args["payload"];
    deliver_event(app, *event, payload);
    return responder.resolve(nullptr);
  }
  responder.reject("Command " + command + " not found");
}

// What a page call carries once its key has been checked.
struct PageCall {
  std::string command;
  InvokeBody body;
};

// The page API posts small calls as one string, KEY "a" LENGTH ":" COMMAND ARGS-JSON, and
// calls with large arguments or bytes as an object {key, cmd, args | bytes}. None: the
// call does not carry the run's key. A failure text: the call has the key but is broken.
std::optional<Result<PageCall>> read_page_call(JSCValue* message, const std::string& invoke_key) {
  if (jsc_value_is_string(message)) {
    std::string text = string_bytes(message);
    if (text.size() <= invoke_key.size() || !same_key(text.substr(0, invoke_key.size()), invoke_key))
      return std::nullopt;
    std::string_view rest = std::string_view(text).substr(invoke_key.size());
    size_t colon = rest.find(':');
    size_t length = 0;
    bool framed = rest.starts_with('a') && colon != std::string_view::npos && colon > 1 && colon < 12;
    for (size_t i = 1; framed && i < colon; ++i) {
      framed = rest[i] >= '0' && rest[i] <= '9';
      length = length * 10 + static_cast<size_t>(rest[i] - '0');
    }
    if (!framed || rest.size() - colon - 1 < length) return Result<PageCall>(kavro::fail("invalid page command"));
    PageCall call{std::string(rest.substr(colon + 1, length)), Json()};
    bool too_deep = false;
    Json args = Json::parse(
        rest.substr(colon + 1 + length),
        [&too_deep](int depth, Json::parse_event_t, Json&) {
          too_deep = too_deep || depth > kMaxArgsDepth;
          return true;
        },
        false);
    if (args.is_discarded()) return Result<PageCall>(kavro::fail("invalid args for command " + call.command + ": not JSON"));
    if (too_deep) return Result<PageCall>(kavro::fail("invalid args for command " + call.command + ": nested too deeply"));
    call.body = std::move(args);
    return Result<PageCall>(std::move(call));
  }
  if (!jsc_value_is_object(message)) return std::nullopt;
  auto key = string_property(message, "key");
  if (!key || !same_key(*key, invoke_key)) return std::nullopt;
  auto command = string_property(message, "cmd");
  if (!command) return Result<PageCall>(kavro::fail("invalid page command: no command name"));
  PageCall call{std::move(*command), Json::object()};
  if (auto bytes = string_property(message, "bytes")) {
    gsize size = 0;
    guchar* decoded = g_base64_decode(bytes->c_str(), &size);
    call.body = Bytes{std::vector<std::uint8_t>(decoded, decoded + size)};
    g_free(decoded);
  } else if (JSCValue* args = jsc_value_object_get_property(message, "args")) {
    std::optional<Json> converted = jsc_value_is_undefined(args) ? Json::object() : json_of(args, 0);
    g_object_unref(args);
    if (!converted) return Result<PageCall>(kavro::fail("invalid args for command " + call.command + ": nested too deeply"));
    call.body = std::move(*converted);
  }
  return Result<PageCall>(std::move(call));
}

// The access table's page contexts, judged once per page address of the window.
bool address_admitted(WindowState& window, const std::string& address) {
  if (!window.admitted || window.admitted->first != address)
    window.admitted = {address, window.app->access->address_admitted(address)};
  return window.admitted->second;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  WindowPtr window = *static_cast<WindowPtr*>(data);
  if (!window->view) return TRUE;
  AppState& app = *window->app;
  std::string address = address_of(window->view);

  std::optional<Result<PageCall>> call = read_page_call(message, app.invoke_key);
  if (!call) {
    std::fprintf(stderr, "webview: dropped a page command without the invoke key (window \"%s\", %s)\n",
                 window->label.c_str(), address.c_str());
    withhold(*window, reply);
    return TRUE;
  }

  auto state = std::make_shared<ReplyState>();
  state->app = window->app;
  state->reply = webkit_script_message_reply_ref(reply);
  state->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Responder responder(state);
  if (!call->ok()) {
    responder.reject(std::move(*call).error());
    return TRUE;
  }
  PageCall& page_call = call->value();
  const std::string& command = page_call.command;
  if (!app.access->command_and_label_allowed(command, window->label) || !address_admitted(*window, address)) {
    responder.reject("Command " + command + " not allowed by ACL");
    return TRUE;
  }
  if (command.starts_with("plugin:")) {
    const Json* args = std::get_if<Json>(&page_call.body);
    run_builtin(window, command, args ? *args : Json(), responder);
    return TRUE;
  }
  Invoke invoke{command, std::move(page_call.body), Window(window), responder};
  bool handled = app.handler && app.handler(invoke);
  if (!handled) responder.reject("Command " + invoke.command + " not found");
  return TRUE;
}

void delete_window_ref(gpointer data, GClosure*) { delete static_cast<WindowPtr*>(data); }

}  // namespace

ReplyState::~ReplyState() {
  if (!reply) return;  // answered: the context went with the reply
  // Never answered (the handler dropped it): release it on the loop, or leave it once the
  // loop is gone.
  auto owner = app.lock();
  if (!owner) return;
  WebKitScriptMessageReply* held = reply;
  JSCContext* held_context = context;
  auto release = [held, held_context] {
    webkit_script_message_reply_unref(held);
    if (held_context) g_object_unref(held_context);
  };
  (void)run_or_enqueue(owner, release);
}

void Responder::resolve(Json value) { answer(state_, Json{{"ok", std::move(value)}}); }

void Responder::reject(std::string message) { answer(state_, Json{{"err", std::move(message)}}); }

bool Responder::replied() const { return state_->replied; }

void connect_message_handler(const WindowPtr& window, WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new WindowPtr(window), delete_window_ref,
                        GConnectFlags(0));
}

void deliver_event(AppState& app, const std::string& event, const nlohmann::ordered_json& payload) {
  const std::vector<WindowPtr> all = app.windows.all();
  std::string call = std::string("window.") + kEventEntry + "&&window." + kEventEntry + "(" + script_json(event) +
                     "," + script_json(payload) + ");";
  for (auto& window : all) {
    if (!window->view) continue;
    auto found = window->listeners.find(event);
    if (found == window->listeners.end() || found->second.empty()) continue;
    webkit_web_view_evaluate_javascript(window->view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void release_withheld(WindowState& window) {
  for (auto* reply : window.withheld) webkit_script_message_reply_unref(reply);
  window.withheld.clear();
}

}  // namespace webview
