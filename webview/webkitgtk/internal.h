// The WebKitGTK back end's shared records. Everything here that touches GTK or WebKit is
// used on the loop thread only, unless a comment says otherwise; the queue, the managed
// state and the window registry are the back-end-free ones of webview/core.h.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "webview/access.h"
#include "webview/core.h"
#include "webview/webview.h"

namespace webview {

// The script message handler that the page API posts to.
inline constexpr const char* MESSAGE_HANDLER = "kavroShellIpc";
// The page API's hidden event entry point, called by the layer through evaluate.
inline constexpr const char* EVENT_ENTRY = "__KAVRO_SHELL_EVENT__";

using core::Task;

struct AppState {
  Context context;
  std::optional<AccessCheck> access;  // made from context.access at run
  std::string invoke_key;
  CommandHandler handler;

  // Any thread.
  core::ManagedState managed;
  core::WindowRegistry<WindowState> windows;
  core::TaskQueue queue;
  core::LoopThread loop_thread;

  // Loop thread.
  int exit_code = 0;
  bool quitting = false;
  bool had_window = false;
  WebKitWebContext* web_context = nullptr;
  std::string page_api_script;
};

struct WindowState {
  std::string label;
  std::shared_ptr<AppState> app;  // never changed; the app drops its own ref at destroy
  std::atomic<bool> alive{true};

  // Loop thread.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::set<long long>> listeners;  // event -> listener ids of the page
  std::deque<WebKitScriptMessageReply*> withheld;        // replies kept from answering
  unsigned long long keyless_posts = 0;                  // posts without the key, for the log
  // The main-frame documents the page extension announced, newest last: (token, the
  // address the document was committed at). Older ones stay for back/forward restores.
  std::deque<std::pair<std::string, std::string>> documents;
  // The access table's verdict on the page address last seen, while the page stays.
  std::optional<std::pair<std::string, bool>> admitted;
  // A navigation asked for after a clear waits for the clear, so the page it loads
  // cannot see the data that was being cleared.
  int clears_in_flight = 0;
  std::optional<std::string> deferred_navigation;
  // The size last asked for, until the window has been centred with it: the window's own
  // size still reads as before the resize (maximized, say) until the WM applies it.
  std::optional<std::pair<int, int>> requested_size;
  // A size asked for while the window is maximized or fullscreen, applied once the window
  // has left that state (and the centring asked after it): resized earlier, GTK measures
  // it with the decorations of the state it is leaving, or the restore undoes the resize.
  std::optional<std::pair<int, int>> size_on_restore;
  bool centre_on_restore = false;
  // A resize asked of GTK that has not shown in a configure event yet: the inner size it
  // asked, and the size the window had then.
  struct Resize {
    std::pair<int, int> asked, from;
  };
  std::optional<Resize> unapplied;
  unsigned resizes = 0;  // how many have been asked of GTK

  std::mutex handlers_lock;
  std::vector<std::function<void(const WindowEvent&)>> handlers;
};

struct ReplyState {
  std::weak_ptr<AppState> app;
  std::atomic<bool> replied{false};
  WebKitScriptMessageReply* reply = nullptr;  // owned; answered or released on the loop
  JSCContext* context = nullptr;              // owned: the message's, for the reply value
  ~ReplyState();
};

// Loop plumbing (app.cpp).
Status enqueue(const std::shared_ptr<AppState>& app, Task task);
// Runs `work` at once on the loop thread; from another thread queues it without waiting.
Status run_or_enqueue(const std::shared_ptr<AppState>& app, std::function<void()> work);
bool on_loop(const AppState& app);
void end_loop(AppState& app, int code);

// Runs `work` on the loop: at once when already there, else waits for the loop's answer.
template <class T>
Result<T> call_on_loop(const std::shared_ptr<AppState>& app, std::function<Result<T>()> work) {
  if (!app) return kavro::fail("the application is gone");
  if (on_loop(*app)) return work();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  auto queued =
      enqueue(app, Task{[promise, work = std::move(work)] { promise->set_value(work()); },
                        [promise] { promise->set_value(kavro::fail("the event loop no longer answers")); }});
  if (!queued) return kavro::fail(queued.error());
  return future.get();
}

// Windows (window.cpp).
void destroy_all_windows(AppState& app);

// Page commands (ipc.cpp).
void connect_message_handler(const std::shared_ptr<WindowState>& window, WebKitUserContentManager* manager);
// The page extension's messages to the view (the documents it announces).
gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data);
void deliver_event(AppState& app, const std::string& event, const nlohmann::ordered_json& payload);
void release_withheld(WindowState& window);

// Assets (assets.cpp).
void register_asset_scheme(const std::shared_ptr<AppState>& app);
std::string asset_address(const std::string& path);

// The page API script with the run's key in it (page_api.cpp).
std::string page_api_script(const std::string& invoke_key);

}  // namespace webview
