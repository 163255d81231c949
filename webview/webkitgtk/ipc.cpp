// Page commands: the page API's messages, their checks in order (invoke key, built-ins,
// access table, the application's handler) and the one reply each call gets.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "internal.h"
#include "page_extension/document_names.h"
#include "webview/script_json.h"

namespace webview {
namespace {

using WindowPtr = std::shared_ptr<WindowState>;

// Replies held back from pages that posted with a wrong key. Beyond this a new one is
// released at once: the flood's own, not the replies withheld before it.
constexpr size_t WITHHELD_LIMIT = 256;
// Lines about such posts: one each for the first few of a window, then one at every power
// of ten with the count.
constexpr unsigned long long KEYLESS_LINES_IN_FULL = 10;
// Documents of a window whose tokens are kept (back/forward restores use older ones).
constexpr size_t DOCUMENTS_KEPT = 64;

// The engine's UTF-8 bytes of a string value, copied out and let go: a NUL inside the
// text ends no C string here.
std::string take_copy(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::string string_bytes(JSCValue* value) { return take_copy(jsc_value_to_string_as_bytes(value)); }

// Text members from this size on are kept in the engine's own copy (an installer piece
// is a megabyte or more): the engine's conversion to UTF-8 is then the only copy.
constexpr gsize LARGE_TEXT = 64 * 1024;

Text engine_text(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return Text{
      std::shared_ptr<const void>(
          bytes, [](const void* owned) { g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(owned))); }),
      std::string_view(data ? data : "", size)};
}

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) out = string_bytes(value);
  g_clear_object(&value);
  return out;
}

// Deeper values are refused rather than walked: the walk recurses.
constexpr int MAX_ARGS_DEPTH = 512;

// A number as small calls carry it: the text JSON.stringify writes, read back as JSON.
// An integral number below 1e21 is written as its shortest digits padded with zeros, so
// 2^60 arrives as 1152921504606847000 and -(2^63), written -9223372036854776000, is
// beyond i64 and arrives as a float; every other number reads back as itself.
Json number_json(double number) {
  if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 1e21)
    return Json(number);
  if (number == 0) return Json::parse("0");  // -0 is written "0"
  char text[32];
  const auto written =
      std::to_chars(text, text + sizeof text, std::fabs(number), std::chars_format::scientific);
  const std::string_view shortest(text, static_cast<size_t>(written.ptr - text));  // "1.152921504606847e+18"
  const size_t e = shortest.find('e');
  std::string decimal = number < 0 ? "-" : "";
  for (char c : shortest.substr(0, e))
    if (c != '.') decimal += c;
  const int exponent = std::atoi(std::string(shortest.substr(e + 1)).c_str());
  const size_t digits = decimal.size() - (number < 0 ? 1 : 0);
  if (exponent < 0 || static_cast<size_t>(exponent) + 1 < digits) return Json(number);
  decimal.append(static_cast<size_t>(exponent) + 1 - digits, '0');
  return Json::parse(decimal);
}

using TextMembers = std::vector<std::pair<std::string, Text>>;

// The page's argument value, already a plain JSON value (the page API copied it through
// JSON), as the JSON text of it would parse (numbers: number_json). With `texts`, the
// large text members of that object itself go there as the engine's own bytes instead.
std::optional<Json> json_of(JSCValue* value, int depth, TextMembers* texts = nullptr) {
  if (depth > MAX_ARGS_DEPTH) return std::nullopt;
  if (jsc_value_is_boolean(value)) return Json(static_cast<bool>(jsc_value_to_boolean(value)));
  if (jsc_value_is_number(value)) return number_json(jsc_value_to_double(value));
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
      if (texts && jsc_value_is_string(member)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(member);
        g_object_unref(member);
        if (g_bytes_get_size(bytes) >= LARGE_TEXT)
          texts->emplace_back(*name, engine_text(bytes));
        else
          out[*name] = take_copy(bytes);
        continue;
      }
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

// The argument value of a large call: as json_of, with its large text members kept apart.
std::optional<InvokeBody> body_of(JSCValue* value) {
  TextMembers texts;
  std::optional<Json> rest = json_of(value, 0, &texts);
  if (!rest) return std::nullopt;
  if (texts.empty()) return InvokeBody(std::move(*rest));
  return InvokeBody(ArgsWithTexts{std::move(*rest), std::move(texts)});
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Keeps the reply from answering: a forged call must learn nothing, not even a refusal.
void withhold(WindowState& window, WebKitScriptMessageReply* reply) {
  if (window.withheld.size() < WITHHELD_LIMIT)
    window.withheld.push_back(webkit_script_message_reply_ref(reply));
}

bool power_of_ten(unsigned long long n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

void log_keyless_post(WindowState& window) {
  const unsigned long long count = ++window.keyless_posts;
  if (count <= KEYLESS_LINES_IN_FULL) {
    std::fprintf(stderr, "webview: dropped a page command without the invoke key (window \"%s\")\n",
                 window.label.c_str());
  } else if (power_of_ten(count)) {
    std::fprintf(stderr,
                 "webview: dropped %llu page commands without the invoke key so far (window \"%s\")\n", count,
                 window.label.c_str());
  }
}

// The committed address of the document that holds `token`; empty (admitted nowhere) for
// a token the page extension never announced.
std::string document_address(const WindowState& window, std::string_view token) {
  for (auto it = window.documents.rbegin(); it != window.documents.rend(); ++it)
    if (it->first.size() == token.size() && same_key(it->first, token)) return it->second;
  return "";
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

// The layer's own commands; `args` is the page's argument value.
void run_builtin(const WindowPtr& window, const std::string& command, const Json& args,
                 Responder& responder) {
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
  std::string document;  // the calling document's token
  std::string command;
  InvokeBody body;
};

// The page API posts small calls as one string, KEY TOKEN "a" LENGTH ":" COMMAND
// ARGS-JSON, and calls with large arguments or bytes as an object {key, doc, cmd, args |
// bytes}; TOKEN is the calling document's. None: the call does not carry the run's key. A
// failure text: the call has the key but is broken.
std::optional<Result<PageCall>> read_page_call(JSCValue* message, const std::string& invoke_key) {
  if (jsc_value_is_string(message)) {
    std::string text = string_bytes(message);
    if (text.size() <= invoke_key.size() || !same_key(text.substr(0, invoke_key.size()), invoke_key))
      return std::nullopt;
    std::string_view rest = std::string_view(text).substr(invoke_key.size());
    if (rest.size() < DOCUMENT_TOKEN_LENGTH) return Result<PageCall>(kavro::fail("invalid page command"));
    std::string document(rest.substr(0, DOCUMENT_TOKEN_LENGTH));
    rest.remove_prefix(DOCUMENT_TOKEN_LENGTH);
    size_t colon = rest.find(':');
    size_t length = 0;
    bool framed = rest.starts_with('a') && colon != std::string_view::npos && colon > 1 && colon < 12;
    for (size_t i = 1; framed && i < colon; ++i) {
      framed = rest[i] >= '0' && rest[i] <= '9';
      length = length * 10 + static_cast<size_t>(rest[i] - '0');
    }
    if (!framed || rest.size() - colon - 1 < length)
      return Result<PageCall>(kavro::fail("invalid page command"));
    PageCall call{std::move(document), std::string(rest.substr(colon + 1, length)), Json()};
    bool too_deep = false;
    Json args = Json::parse(
        rest.substr(colon + 1 + length),
        [&too_deep](int depth, Json::parse_event_t, Json&) {
          too_deep = too_deep || depth > MAX_ARGS_DEPTH;
          return true;
        },
        false);
    if (args.is_discarded())
      return Result<PageCall>(kavro::fail("invalid args for command " + call.command + ": not JSON"));
    if (too_deep)
      return Result<PageCall>(
          kavro::fail("invalid args for command " + call.command + ": nested too deeply"));
    call.body = std::move(args);
    return Result<PageCall>(std::move(call));
  }
  if (!jsc_value_is_object(message)) return std::nullopt;
  auto key = string_property(message, "key");
  if (!key || !same_key(*key, invoke_key)) return std::nullopt;
  auto command = string_property(message, "cmd");
  if (!command) return Result<PageCall>(kavro::fail("invalid page command: no command name"));
  PageCall call{string_property(message, "doc").value_or(""), std::move(*command), Json::object()};
  if (auto bytes = string_property(message, "bytes")) {
    gsize size = 0;
    guchar* decoded = g_base64_decode(bytes->c_str(), &size);
    call.body = Bytes{std::vector<std::uint8_t>(decoded, decoded + size)};
    g_free(decoded);
  } else if (JSCValue* args = jsc_value_object_get_property(message, "args")) {
    std::optional<InvokeBody> converted =
        jsc_value_is_undefined(args) ? InvokeBody(Json::object()) : body_of(args);
    g_object_unref(args);
    if (!converted)
      return Result<PageCall>(
          kavro::fail("invalid args for command " + call.command + ": nested too deeply"));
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

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  WindowPtr window = *static_cast<WindowPtr*>(data);
  if (!window->view) return TRUE;
  AppState& app = *window->app;

  std::optional<Result<PageCall>> call = read_page_call(message, app.invoke_key);
  if (!call) {
    log_keyless_post(*window);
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
  // The caller's own document decides, by the address it was committed at (see the page
  // extension), whatever the view is loading meanwhile.
  std::string address = document_address(*window, page_call.document);
  if (!app.access->command_and_label_allowed(command, window->label) || !address_admitted(*window, address)) {
    responder.reject("Command " + command + " not allowed by ACL");
    return TRUE;
  }
  if (command.starts_with("plugin:")) {
    run_builtin(window, command, body_json(page_call.body), responder);
    return TRUE;
  }
  Invoke invoke{command, std::move(page_call.body), Window(window), responder, std::move(address)};
  bool handled = app.handler && app.handler(invoke);
  if (!handled) responder.reject("Command " + invoke.command + " not found");
  return TRUE;
}

void delete_window_ref(gpointer data, GClosure*) { delete static_cast<WindowPtr*>(data); }

}  // namespace

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), DOCUMENT_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const char* token = nullptr;
  const char* address = nullptr;
  g_variant_get(parameters, "(&s&s)", &token, &address);
  WindowState& window = **static_cast<WindowPtr*>(data);
  if (std::string_view(token).size() != static_cast<size_t>(DOCUMENT_TOKEN_LENGTH)) return TRUE;
  window.documents.emplace_back(token, address);
  if (window.documents.size() > DOCUMENTS_KEPT) window.documents.pop_front();
  return TRUE;
}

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
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, MESSAGE_HANDLER, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message), new WindowPtr(window),
                        delete_window_ref, GConnectFlags(0));
}

void deliver_event(AppState& app, const std::string& event, const nlohmann::ordered_json& payload) {
  const std::vector<WindowPtr> all = app.windows.all();
  std::string call = std::string("window.") + EVENT_ENTRY + "&&window." + EVENT_ENTRY + "(" +
                     script_json(event) + "," + script_json(payload) + ");";
  for (auto& window : all) {
    if (!window->view) continue;
    auto found = window->listeners.find(event);
    if (found == window->listeners.end() || found->second.empty()) continue;
    webkit_web_view_evaluate_javascript(window->view, call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

void release_withheld(WindowState& window) {
  for (auto* reply : window.withheld) webkit_script_message_reply_unref(reply);
  window.withheld.clear();
}

}  // namespace webview
