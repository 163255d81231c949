// The application on GTK: its loop, the wake-up of the queue other threads post to, and run().
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "internal.h"
#include "page_extension/document_names.h"
#include "webview/webkitgtk.h"

namespace webview {
namespace {

std::atomic<bool> running_anywhere{false};  // GTK has one default main context per process

gboolean drain_queue(gpointer data) {
  auto& app = **static_cast<std::shared_ptr<AppState>*>(data);
  for (auto& task : app.queue.take()) {
    if (app.quitting) {
      if (task.abandon) task.abandon();
    } else {
      task.run();
    }
  }
  return G_SOURCE_REMOVE;
}

void delete_app_ref(gpointer data) { delete static_cast<std::shared_ptr<AppState>*>(data); }

// One data manager and context per run: persistent data under the user's XDG folders,
// named after the application's identifier.
WebKitWebContext* make_web_context(const Identity& identity) {
  if (identity.identifier.empty()) return webkit_web_context_new();
  auto data_dir = std::filesystem::path(g_get_user_data_dir()) / identity.identifier;
  auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / identity.identifier;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               (data_dir / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

// The page extension's folder: ../lib/kavro-webview/ from the running program's own
// folder, so that a program in the build tree and an installed one both find their own.
void set_page_extension_folder(WebKitWebContext* context) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto folder = executable.parent_path().parent_path() / "lib" / "kavro-webview";
  if (error || !std::filesystem::is_regular_file(folder / PAGE_EXTENSION_FILE, error)) {
    // Without it no document has a token: every page command is refused.
    std::fprintf(stderr, "webview: the page extension %s is missing; pages can call no command\n",
                 (folder / PAGE_EXTENSION_FILE).c_str());
    return;
  }
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

void set_default_icon(const std::vector<std::uint8_t>& rgba) {
  constexpr int SIDE = 16;
  if (rgba.size() != SIDE * SIDE * 4) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, SIDE, SIDE, SIDE * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

// Where GTK draws the decorations itself (Wayland), the theme animates the shadow around an
// unfocused window when it leaves the maximized state; GTK sizes the window with each
// step's margins, and a size asked meanwhile ends a few pixels off. Without the animation
// the margins change at once, with the state.
void steady_decorations() {
  GtkCssProvider* css = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(css, "decoration { transition: none; }", -1, nullptr))
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

struct SetupCall {
  std::shared_ptr<AppState> app;
  SetupHook setup;
};

gboolean run_setup(gpointer data) {
  auto* call = static_cast<SetupCall*>(data);
  App handle(call->app);
  Status status = call->setup ? call->setup(handle) : Status(kavro::ok());
  if (!status) {
    std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
    std::fflush(stderr);
    _exit(1);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_loop(const AppState& app) { return app.loop_thread.here(); }

Status enqueue(const std::shared_ptr<AppState>& app, Task task) {
  if (!app) return kavro::fail("the application is gone");
  Result<bool> wake = app->queue.push(std::move(task));
  if (!wake) return kavro::fail(std::move(wake).error());
  // An idle source rather than g_main_context_invoke, which would run at once when
  // called on the loop thread: posted work always waits its turn.
  if (*wake)
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, new std::shared_ptr<AppState>(app), delete_app_ref);
  return kavro::ok();
}

Status run_or_enqueue(const std::shared_ptr<AppState>& app, std::function<void()> work) {
  if (app && on_loop(*app)) {
    work();
    return kavro::ok();
  }
  return enqueue(app, Task{std::move(work), nullptr});
}

void end_loop(AppState& app, int code) {
  if (app.quitting) return;
  app.quitting = true;
  app.exit_code = code;
  gtk_main_quit();
}

// --- App ---------------------------------------------------------------------

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  return state_->managed.manage(type, std::move(value));
}

std::shared_ptr<void> App::state_any(std::type_index type) const { return state_->managed.find(type); }

std::optional<Window> App::window(const std::string& label) const {
  auto found = state_->windows.find(label);
  if (!found) return std::nullopt;
  return Window(std::move(found));
}

Status App::emit(const std::string& event, const nlohmann::ordered_json& payload) const {
  auto app = state_;
  return run_or_enqueue(app, [app, event, payload] { deliver_event(*app, event, payload); });
}

Status App::request_exit(int code) const {
  auto app = state_;
  return enqueue(app, Task{[app, code] { end_loop(*app, code); }, nullptr});
}

Status App::post(std::function<void()> work) const { return enqueue(state_, Task{std::move(work), nullptr}); }

bool App::on_loop_thread() const { return on_loop(*state_); }

Status App::with_native_webview(const Window& window, std::function<void(NativeWebview*)> work) const {
  auto target = window.state();
  return call_on_loop<kavro::Unit>(state_, [target, work = std::move(work)]() -> Status {
    if (!target->view) return kavro::fail("window not found");
    NativeWebview native{target->view};
    work(&native);
    return kavro::ok();
  });
}

const Context& App::context() const { return state_->context; }

// --- run ---------------------------------------------------------------------

Result<int> run(Builder builder) {
  if (running_anywhere.exchange(true))
    return kavro::fail("an application is already running in this process");
  struct Release {
    ~Release() { running_anywhere = false; }
  } release;
  if (!gtk_init_check(nullptr, nullptr))
    return kavro::fail("failed to initialise GTK: cannot open the display");

  auto app = std::make_shared<AppState>();
  app->context = std::move(builder.context);
  app->access.emplace(app->context.access);
  app->invoke_key = std::move(builder.invoke_key);
  app->handler = std::move(builder.handler);
  app->page_api_script = page_api_script(app->invoke_key);
  app->web_context = make_web_context(app->context.identity);
  set_page_extension_folder(app->web_context);
  register_asset_scheme(app);
  set_default_icon(app->context.default_icon_rgba);
  steady_decorations();
  app->loop_thread.enter();
  app->queue.open();

  // Setup runs first thing once the loop turns, ahead of anything posted meanwhile.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, new SetupCall{app, std::move(builder.setup)},
                  [](gpointer data) { delete static_cast<SetupCall*>(data); });
  gtk_main();

  for (auto& task : app->queue.close())
    if (task.abandon) task.abandon();
  app->quitting = true;  // the windows' own destruction must not try to end the loop again
  destroy_all_windows(*app);
  // Let WebKit finish what the destroyed views left behind before the context goes.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_clear_object(&app->web_context);
  app->loop_thread.leave();
  return app->exit_code;
}

void cleanup_before_exit() {}

}  // namespace webview
