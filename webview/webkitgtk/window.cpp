// Windows: a GtkWindow with one WebKitWebView, both known by the window's label.
#include <cmath>
#include <cstdio>
#include <utility>

#include "internal.h"

namespace webview {
namespace {

constexpr const char* NOT_FOUND = "window not found";

using WindowPtr = std::shared_ptr<WindowState>;

int to_pixels(double logical) { return static_cast<int>(std::lround(logical)); }

void notify(const WindowPtr& window, WindowEventKind kind) {
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  {
    std::lock_guard lock(window->handlers_lock);
    handlers = window->handlers;
  }
  for (auto& handler : handlers) handler(WindowEvent{kind});
}

WindowPtr& signal_window(gpointer data) { return *static_cast<WindowPtr*>(data); }

void delete_window_ref(gpointer data, GClosure*) { delete static_cast<WindowPtr*>(data); }

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback, const WindowPtr& window,
             GConnectFlags flags = GConnectFlags(0)) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WindowPtr(window), delete_window_ref,
                        flags);
}

constexpr auto FIXED_SIZE = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

bool has_state(GtkWindow* top, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top));
  return gdk && (gdk_window_get_state(gdk) & state);
}

// Where the system lets a client place its window (not on Wayland, where this does nothing).
void centre(GtkWindow* top, int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(top));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(top));
  GdkMonitor* monitor =
      gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(top, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// GTK's window size leaves out the decorations that it draws itself (Wayland).
std::pair<int, int> inner_size(GtkWindow* top) {
  int width = 0, height = 0;
  gtk_window_get_size(top, &width, &height);
  return {width, height};
}

void resize(WindowState& window, GtkWindow* top, std::pair<int, int> size) {
  ++window.resizes;
  window.unapplied = WindowState::Resize{size, inner_size(top)};
  gtk_window_resize(top, size.first, size.second);
}

// After GTK's own handler, which has restyled the window for its new state.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  WindowState& window = *signal_window(data);
  if ((event->new_window_state & FIXED_SIZE) || !window.size_on_restore) return FALSE;
  auto [width, height] = *window.size_on_restore;
  window.size_on_restore.reset();
  resize(window, GTK_WINDOW(widget), {width, height});
  if (std::exchange(window.centre_on_restore, false)) {
    window.requested_size.reset();
    centre(GTK_WINDOW(widget), width, height);
  }
  return FALSE;
}

// The asked size has been applied, or the system has given the window another one for it.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  WindowState& window = *signal_window(data);
  if (!window.unapplied) return FALSE;
  const auto now = inner_size(GTK_WINDOW(widget));
  if (now == window.unapplied->asked || now != window.unapplied->from) window.unapplied.reset();
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify(signal_window(data), WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify(signal_window(data), WindowEventKind::Unfocused);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  notify(signal_window(data), WindowEventKind::CloseRequested);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  WindowPtr window = signal_window(data);  // a copy: the connection's own ref goes with the widget
  if (!window->alive.exchange(false)) return;
  release_withheld(*window);
  window->window = nullptr;
  window->view = nullptr;
  window->listeners.clear();
  notify(window, WindowEventKind::Destroyed);
  auto& app = window->app;  // kept: a handle may still ask for its application
  const bool none_left = app->windows.remove(window->label, window);
  // What a desktop user expects: closing the last window ends the application.
  if (none_left && app->had_window) end_loop(*app, 0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has its own listeners.
  if (event == WEBKIT_LOAD_COMMITTED) signal_window(data)->listeners.clear();
}

std::string address_of(const std::variant<std::string, Asset>& address) {
  if (auto* asset = std::get_if<Asset>(&address)) return asset_address(asset->path);
  return std::get<std::string>(address);
}

Result<Window> build_on_loop(const std::shared_ptr<AppState>& app, const WindowSettings& settings) {
  auto window = std::make_shared<WindowState>();
  window->label = settings.label;
  window->app = app;
  if (!app->windows.add(settings.label, window))
    return kavro::fail("a window labelled \"" + settings.label + "\" already exists");
  app->had_window = true;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The page API first, so that the window's own script finds it.
  for (const std::string* source : {&std::as_const(app->page_api_script), &settings.startup_script}) {
    if (source->empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  connect_message_handler(window, content);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_widget_set_name(GTK_WIDGET(view), settings.label.c_str());
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(top, settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(top), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(top), to_pixels(settings.width), to_pixels(settings.height));
  if (settings.min_width || settings.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_width ? to_pixels(*settings.min_width) : -1,
                                settings.min_height ? to_pixels(*settings.min_height) : -1);
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
  window->window = top;
  window->view = view;

  connect(top, "focus-in-event", on_focus_in, window);
  connect(top, "focus-out-event", on_focus_out, window);
  connect(top, "delete-event", on_delete, window);
  connect(top, "destroy", on_destroy, window);
  connect(top, "window-state-event", on_window_state, window, G_CONNECT_AFTER);
  connect(top, "configure-event", on_configure, window, G_CONNECT_AFTER);
  connect(view, "load-changed", on_load_changed, window);
  connect(view, "user-message-received", on_user_message, window);

  if (settings.maximized) gtk_window_maximize(GTK_WINDOW(top));
  webkit_web_view_load_uri(view, address_of(settings.address).c_str());
  if (settings.visible) {
    gtk_widget_show_all(top);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(top);
  }
  if (settings.focused) gtk_window_present(GTK_WINDOW(top));
  return Window(window);
}

// Runs a window operation on the loop, with the window still there.
template <class T>
Result<T> with_window(const WindowPtr& window, std::function<Result<T>(GtkWindow*, WebKitWebView*)> work) {
  auto& app = window->app;
  if (!app || !window->alive) return kavro::fail(NOT_FOUND);
  return call_on_loop<T>(app, [window, work = std::move(work)]() -> Result<T> {
    if (!window->window) return kavro::fail(NOT_FOUND);
    return work(GTK_WINDOW(window->window), window->view);
  });
}

Status window_op(const WindowPtr& window, std::function<void(GtkWindow*)> work) {
  return with_window<kavro::Unit>(window, [work = std::move(work)](GtkWindow* top, WebKitWebView*) -> Status {
    work(top);
    return kavro::ok();
  });
}

// Queues `work` for the loop without waiting (carried out at once on the loop thread).
Status queue_op(const WindowPtr& window, std::function<void(WebKitWebView*)> work) {
  auto& app = window->app;
  if (!app || !window->alive) return kavro::fail(NOT_FOUND);
  auto task = [window, work = std::move(work)] {
    if (window->view) work(window->view);
  };
  return run_or_enqueue(app, std::move(task));
}

// One clear of a window's browsing data, in two passes.
struct ClearRequest {
  WindowPtr window;
  bool second_pass = false;
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data);

void clear_pass(WebKitWebView* view, std::unique_ptr<ClearRequest> request) {
  webkit_website_data_manager_clear(webkit_web_view_get_website_data_manager(view), WEBKIT_WEBSITE_DATA_ALL,
                                    0, nullptr, on_cleared, request.release());
}

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearRequest> request(static_cast<ClearRequest*>(data));
  GError* error = nullptr;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    std::fprintf(stderr, "webview: clearing browsing data failed: %s\n", error->message);
    g_error_free(error);
  }
  WindowState& state = *request->window;
  // Storage the page wrote just before travels to the network process on the page's own
  // connection and can land after the first pass; it has landed by the time that pass is
  // answered, and the second takes it.
  if (!request->second_pass && state.view) {
    request->second_pass = true;
    clear_pass(state.view, std::move(request));
    return;
  }
  if (--state.clears_in_flight > 0 || !state.deferred_navigation) return;
  std::string address = std::move(*state.deferred_navigation);
  state.deferred_navigation.reset();
  if (state.view) webkit_web_view_load_uri(state.view, address.c_str());
}

}  // namespace

void destroy_all_windows(AppState& app) {
  for (auto& window : app.windows.all())
    if (window->window) gtk_widget_destroy(window->window);
}

Result<Window> App::build_window(const WindowSettings& settings) const {
  auto app = state_;
  return call_on_loop<Window>(app, [app, settings] { return build_on_loop(app, settings); });
}

const std::string& Window::label() const { return state_->label; }

Status Window::show() const {
  return window_op(state_, [](GtkWindow* top) { gtk_widget_show_all(GTK_WIDGET(top)); });
}

Status Window::focus() const {
  return window_op(state_, [](GtkWindow* top) { gtk_window_present(top); });
}

Status Window::set_inner_size(double width, double height) const {
  return window_op(state_, [state = state_, width, height](GtkWindow* top) {
    const std::pair size{to_pixels(width), to_pixels(height)};
    state->requested_size = size;
    state->centre_on_restore = false;
    if (has_state(top, FIXED_SIZE)) {
      state->size_on_restore = size;  // also the size a later restore gives
      return;
    }
    state->size_on_restore.reset();
    resize(*state, top, size);
  });
}

Status Window::center() const {
  return window_op(state_, [state = state_](GtkWindow* top) {
    if (state->size_on_restore) {
      state->centre_on_restore = true;
      return;
    }
    const auto [width, height] = state->requested_size.value_or(inner_size(top));
    state->requested_size.reset();
    centre(top, width, height);
  });
}

Status Window::set_fullscreen(bool on) const {
  return window_op(state_,
                   [on](GtkWindow* top) { on ? gtk_window_fullscreen(top) : gtk_window_unfullscreen(top); });
}

Status Window::maximize() const {
  return window_op(state_, [](GtkWindow* top) { gtk_window_maximize(top); });
}

Status Window::unmaximize() const {
  return window_op(state_, [](GtkWindow* top) { gtk_window_unmaximize(top); });
}

namespace {

struct ResizeAfterPaint {
  std::shared_ptr<WindowState> window;
  std::pair<int, int> size;
  unsigned generation;  // no other resize asked since
  gulong handler = 0;
};

// Once the window has been laid out and drawn with its new decorations: GTK only then
// sizes it with their margins.
void on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* pending = static_cast<ResizeAfterPaint*>(data);
  WindowState& window = *pending->window;
  if (window.window && window.resizes == pending->generation && !window.size_on_restore &&
      !has_state(GTK_WINDOW(window.window), FIXED_SIZE))
    resize(window, GTK_WINDOW(window.window), pending->size);
  g_signal_handler_disconnect(clock, pending->handler);  // frees `pending`
}

}  // namespace

Status Window::set_decorations(bool on) const {
  return window_op(state_, [state = state_, on](GtkWindow* top) {
    if (bool(gtk_window_get_decorated(top)) == on) return;
    // A title bar that GTK draws itself comes and goes inside the window's size: the page
    // keeps its size, as it does in a window manager's frame. A maximized or fullscreen
    // window keeps the size the system gives it.
    const auto size = state->unapplied ? state->unapplied->asked : inner_size(top);
    gtk_window_set_decorated(top, on);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(top));
    if (has_state(top, FIXED_SIZE) || state->size_on_restore || !clock) return;
    auto* pending = new ResizeAfterPaint{state, size, state->resizes};
    pending->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(on_after_paint), pending,
        [](gpointer data, GClosure*) { delete static_cast<ResizeAfterPaint*>(data); }, GConnectFlags(0));
    gtk_widget_queue_draw(GTK_WIDGET(top));
  });
}

Status Window::close() const {
  return window_op(state_, [](GtkWindow* top) { gtk_window_close(top); });
}

Result<std::string> Window::current_address() const {
  return with_window<std::string>(state_, [](GtkWindow*, WebKitWebView* view) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(view);
    return std::string(uri ? uri : "");
  });
}

Status Window::navigate(const std::string& serialized_url) const {
  auto window = state_;
  return queue_op(window, [window, serialized_url](WebKitWebView* view) {
    if (window->clears_in_flight > 0) {
      window->deferred_navigation = serialized_url;  // a later load replaces an earlier one anyway
      return;
    }
    webkit_web_view_load_uri(view, serialized_url.c_str());
  });
}

Status Window::clear_browsing_data() const {
  auto window = state_;
  return queue_op(window, [window](WebKitWebView* view) {
    ++window->clears_in_flight;
    clear_pass(view, std::make_unique<ClearRequest>(ClearRequest{window}));
  });
}

Status Window::on_event(std::function<void(const WindowEvent&)> handler) const {
  if (!state_->alive) return kavro::fail(NOT_FOUND);
  std::lock_guard lock(state_->handlers_lock);
  state_->handlers.push_back(std::move(handler));
  return kavro::ok();
}

Result<std::string> Window::title() const {
  return with_window<std::string>(state_, [](GtkWindow* top, WebKitWebView*) -> Result<std::string> {
    const char* title = gtk_window_get_title(top);
    return std::string(title ? title : "");
  });
}

Result<bool> Window::is_maximized() const {
  return with_window<bool>(state_, [](GtkWindow* top, WebKitWebView*) -> Result<bool> {
    return bool(gtk_window_is_maximized(top));
  });
}

Result<bool> Window::is_fullscreen() const {
  return with_window<bool>(state_, [](GtkWindow* top, WebKitWebView*) -> Result<bool> {
    return has_state(top, GDK_WINDOW_STATE_FULLSCREEN);
  });
}

Result<bool> Window::is_decorated() const {
  return with_window<bool>(state_, [](GtkWindow* top, WebKitWebView*) -> Result<bool> {
    return bool(gtk_window_get_decorated(top));
  });
}

App Window::app() const { return App(state_->app); }

}  // namespace webview
