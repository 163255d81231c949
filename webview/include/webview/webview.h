// The desktop webview layer: applications, windows with one webview each, page commands
// under an access table, events to pages and an event loop. Plain C++ only: no toolkit
// type appears here, so another back end (WebView2) can implement the same interface.
//
// Threading: every operation may be called from any thread. On the loop's thread it is
// carried out at once; from another thread it is handed to the loop, which carries out
// requests in the order they were made. Operations that give a result wait for it;
// `navigate`, `clear_browsing_data`, `emit` and `post` only queue their request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace webview {

using Json = nlohmann::json;
using kavro::Result;
using Status = kavro::Status<std::string>;

// ---------------------------------------------------------------------------
// Application description, fixed at build time.

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
};

// One grant of the access table: page contexts and window-label globs.
struct AccessTable {
  std::vector<std::string> window_label_globs;  // "*" = any run of characters
  bool allow_local = false;                     // the layer's own asset origin
  // URL Pattern constructor strings such as "https://app.example.com" or
  // "https://*.example.com"; a missing path, query or fragment is a wildcard.
  std::vector<std::string> remote_patterns;
  std::vector<std::string> allowed_commands;  // app commands and built-ins alike
};

struct Context {
  Identity identity;
  std::map<std::string, std::string> assets;    // "/index.html" -> bytes
  std::vector<std::uint8_t> default_icon_rgba;  // 16 x 16 x 4
  AccessTable access;
};

// The layer's own origin for embedded assets, e.g. "kavro-asset://localhost".
const std::string& asset_origin();

// The access decision for command `command` from a window labelled `label` whose page
// is at `address`. Pure: exposed for tests.
bool access_allows(const AccessTable& table, const std::string& command, const std::string& label,
                   const std::string& address);

// ---------------------------------------------------------------------------
// Windows.

struct Asset {
  std::string path;  // e.g. "index.html"
};

struct WindowSettings {
  std::string label;
  std::variant<std::string, Asset> address;  // a serialised absolute URL, or an asset
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool maximized = false;
  bool visible = true;
  bool focused = false;
  // Runs in the main frame only, at document start, before the page's own scripts.
  std::string startup_script;
};

enum class WindowEventKind { Focused, Unfocused, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
};

class App;
struct WindowState;

// A handle to a window and its one webview (both carry the label). Copyable; a handle
// outlives its window, whose operations then give an error.
class Window {
 public:
  const std::string& label() const;

  Status show() const;
  Status focus() const;
  Status set_inner_size(double width, double height) const;
  Status center() const;
  Status set_fullscreen(bool on) const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_decorations(bool on) const;
  Status close() const;

  // The webview's current address, waiting for the loop's answer when asked elsewhere.
  // It moves to a requested or redirected address before that document commits: never
  // judge a page command by it (see Invoke::caller_address).
  Result<std::string> current_address() const;
  Status navigate(const std::string& serialized_url) const;
  Status clear_browsing_data() const;
  Status on_event(std::function<void(const WindowEvent&)> handler) const;

  // Queries for tests and diagnostics.
  Result<std::string> title() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_decorated() const;

  App app() const;

  explicit Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
  const std::shared_ptr<WindowState>& state() const { return state_; }

 private:
  std::shared_ptr<WindowState> state_;
};

// ---------------------------------------------------------------------------
// Page commands.

struct Bytes {
  std::vector<std::uint8_t> data;
};

// A large text member of an argument object, kept as the engine handed it over rather
// than copied into a JSON value: its UTF-8 bytes stay valid while `owner` lives.
struct Text {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// An argument object whose large text members stand apart from the rest.
struct ArgsWithTexts {
  Json rest;  // an object
  std::vector<std::pair<std::string, Text>> texts;
};

using InvokeBody = std::variant<Json, Bytes, ArgsWithTexts>;

// The arguments as one JSON value, texts copied in; bytes give null.
Json body_json(const InvokeBody& body);

struct ReplyState;

// Accepts exactly one reply; usable from any thread. A second reply is ignored.
class Responder {
 public:
  void resolve(Json value);
  void reject(std::string message);
  bool replied() const;

  explicit Responder(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<ReplyState> state_;
};

struct Invoke {
  std::string command;
  InvokeBody body;
  Window webview;  // the calling window with its webview
  Responder responder;
  // The address of the document that made the call, as it was committed: what the access
  // table judged, and what every check of the caller's page must use (not the window's
  // current address, which moves ahead while a navigation is under way).
  std::string caller_address;
};

// Returns whether the handler took the call over; when false the layer replies
// "Command {} not found".
using CommandHandler = std::function<bool(Invoke&)>;

// ---------------------------------------------------------------------------
// The application.

struct AppState;
struct NativeWebview;  // the back end's own webview object (WebKitWebView on WebKitGTK)

class App {
 public:
  // Managed state, one value per type; the first one registered stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  Result<Window> build_window(const WindowSettings& settings) const;
  std::optional<Window> window(const std::string& label) const;

  // Sends `event` with `payload` to every page that listens for it; the payload's
  // members reach the page in the order they were inserted.
  Status emit(const std::string& event, const nlohmann::ordered_json& payload) const;
  // Asks the loop to end; `run` then returns `code`. Fails once the loop has ended.
  Status request_exit(int code) const;
  Status post(std::function<void()> work) const;
  bool on_loop_thread() const;

  // Runs `work` with the window's native webview on the loop's thread.
  Status with_native_webview(const Window& window, std::function<void(NativeWebview*)> work) const;

  const Context& context() const;

  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  const std::shared_ptr<AppState>& state_ptr() const { return state_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<AppState> state_;
};

using SetupHook = std::function<Status(App&)>;

struct Builder {
  Context context;
  std::string invoke_key;  // make_invoke_key()
  CommandHandler handler;
  SetupHook setup;
};

// A fresh random key from the OS random source.
std::string make_invoke_key();

// Builds the application and runs its loop on the calling thread. The setup hook runs
// once the loop is ready; a setup failure writes "Failed to setup app: {}" and ends the
// process. Gives the loop's exit code, or an error when the application cannot be built.
Result<int> run(Builder builder);

// The layer's clean-up before a forced exit (nothing outstanding on WebKitGTK).
void cleanup_before_exit();

}  // namespace webview
