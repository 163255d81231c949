// The reference of the whole-shell benchmarks: a bare WebKitGTK view that runs the same
// page code as the shell (its page API script, so the page calls
// __KAVRO_SHELL__.core.invoke exactly as in the shell) and answers every call at once,
// with no layer around it: no key check, no access table, no command table, no events.
// A call with a text argument "data" is taken out of the page as the layer takes it and
// answered with its length; any other call with null. With KAVRO_BARE_DOWNLOAD set to a
// file's path, such a piece is also what an installer download must do with it, in the
// plainest form: decoded with GLib's base64 decoder into a buffer kept for the run and
// appended to that file, opened once; the answer is then the bytes written so far.
// The window is maximized, as the shell's main window is; the benchmarks give it the
// shell's WebKit switches.
//
//   bench_bare_view ADDRESS
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "webview/webkitgtk.h"

namespace {

struct Download {
  int fd = -1;
  std::uint64_t written = 0;
  std::vector<guchar> decoded;
};

// The piece's bytes appended to the download; false when they could not be written.
bool append_piece(Download& download, const char* text, gsize length) {
  download.decoded.resize(length / 4 * 3 + 3);
  gint state = 0;
  guint save = 0;
  const gsize size = g_base64_decode_step(text, length, download.decoded.data(), &state, &save);
  for (gsize done = 0; done < size;) {
    const ssize_t n = ::write(download.fd, download.decoded.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<gsize>(n);
  }
  download.written += size;
  return true;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* download = static_cast<Download*>(data);
  std::string text = "{\"ok\":null}";
  if (jsc_value_is_object(message)) {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    JSCValue* piece =
        args && jsc_value_is_object(args) ? jsc_value_object_get_property(args, "data") : nullptr;
    if (piece && jsc_value_is_string(piece)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(piece);
      gsize length = 0;
      const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &length));
      if (download->fd < 0) {
        text = "{\"ok\":" + std::to_string(length) + "}";
      } else if (append_piece(*download, chars, length)) {
        text = "{\"ok\":" + std::to_string(download->written) + "}";
      } else {
        text = "{\"err\":\"write failed\"}";
      }
      g_bytes_unref(bytes);
    }
    g_clear_object(&piece);
    g_clear_object(&args);
  }
  // The page API reads a reply as a JSON text, as the shell sends it.
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_bare_view ADDRESS\n");
    return 64;
  }
  static Download download;
  if (const char* path = std::getenv("KAVRO_BARE_DOWNLOAD")) {
    download.fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (download.fd < 0) {
      std::perror(path);
      return 73;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench_bare_view: cannot open the display\n");
    return 69;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string api = webview::page_api_script(webview::make_invoke_key());
  WebKitUserScript* script =
      webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, webview::MESSAGE_HANDLER,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + webview::MESSAGE_HANDLER;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &download);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(top), 1280, 800);
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_maximize(GTK_WINDOW(top));
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(top);
  gtk_main();
  return 0;
}
