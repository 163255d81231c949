// The reference for the installer throughput benchmark: a bare WebKitGTK window with one
// script message handler that takes each posted message's "args" text out of the page,
// discards it and replies with its length. No webview layer, no commands, no file.
//
//   bench_raw_message_sink URL     (the page posts to window.webkit.messageHandlers.kavro_raw)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* HANDLER = "kavro_raw";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  std::size_t length = 0;
  if (jsc_value_is_object(message)) {
    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (args && jsc_value_is_string(args)) {
      // Copied out of the page as the layer does, then dropped.
      char* text = jsc_value_to_string(args);
      length = std::char_traits<char>::length(text);
      g_free(text);
    }
    g_clear_object(&args);
  }
  JSCValue* value = jsc_value_new_number(jsc_value_get_context(message), static_cast<double>(length));
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 64;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                   G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
