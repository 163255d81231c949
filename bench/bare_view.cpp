// The reference of the whole-shell benchmarks: a bare WebKitGTK view that runs the same
// page code as the shell (its page API script, so the page calls
// __KAVRO_SHELL__.core.invoke exactly as in the shell) and answers every call at once,
// with no layer around it: no key check, no access table, no command table, no file.
// A call with a text argument "data" is taken out of the page as the layer takes it and
// answered with its length; any other call with null. The window is maximized, as the
// shell's main window is; the benchmarks give it the shell's WebKit switches.
//
//   bench_bare_view ADDRESS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "webview/webkitgtk.h"

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  std::string text = "{\"ok\":null}";
  if (jsc_value_is_object(message)) {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    JSCValue* data =
        args && jsc_value_is_object(args) ? jsc_value_object_get_property(args, "data") : nullptr;
    if (data && jsc_value_is_string(data)) {
      GBytes* bytes = jsc_value_to_string_as_bytes(data);
      text = "{\"ok\":" + std::to_string(g_bytes_get_size(bytes)) + "}";
      g_bytes_unref(bytes);
    }
    g_clear_object(&data);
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
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), nullptr);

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
