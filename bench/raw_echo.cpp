// The floor for a page-to-host round trip: a bare WebKitGTK view whose script message
// handler replies at once, with no layer around it (no key check, no access table, no
// command table). The round-trip benchmark loads the same page here and in the shell.
//
//   bench_raw_echo ADDRESS
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// The handler name the benchmark page posts to when it finds no shell.
constexpr const char* ECHO_HANDLER = "kavroBenchEcho";

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  // The same reply a resolved command gives the page API: a JSON text.
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":null}");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_raw_echo ADDRESS\n");
    return 64;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench_raw_echo: cannot open the display\n");
    return 69;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, ECHO_HANDLER, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + ECHO_HANDLER;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_echo), nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(top), 1280, 800);
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));
  g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(top);
  gtk_main();
  return 0;
}
