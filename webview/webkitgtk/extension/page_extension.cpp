// The page extension: WebKit loads it into every web process of the layer's context.
//
// Each main-frame document gets a random token of its own, bound in its own global object
// when its window object is made, and the view is told (token, the frame's address) at
// that moment, before any script of the document can run. The page API sends the token
// with every page command, so the UI process judges a call on the address of the document
// that made it: never on the view's address, which moves ahead to a requested or
// redirected address before the new document commits, and never on an address the UI
// process learnt later (a call from an old web process can arrive after the next
// document's commit). Both messages travel on the same connection of the same web
// process, so the binding always arrives before the calls that carry its token.
#include <sys/random.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>

#include "page_extension/document_names.h"

namespace {

bool make_token(char (&out)[webview::DOCUMENT_TOKEN_LENGTH + 1]) {
  std::uint8_t bytes[webview::DOCUMENT_TOKEN_LENGTH / 2];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got <= 0) return false;
    filled += static_cast<size_t>(got);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    out[2 * i] = HEX[bytes[i] >> 4];
    out[2 * i + 1] = HEX[bytes[i] & 15];
  }
  out[webview::DOCUMENT_TOKEN_LENGTH] = '\0';
  return true;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // The page API lives in the main frame only; frames get no token and so no command.
  if (!webkit_frame_is_main_frame(frame)) return;
  char token[webview::DOCUMENT_TOKEN_LENGTH + 1];
  if (!make_token(token)) return;  // no token: the document's calls are refused
  const char* uri = webkit_frame_get_uri(frame);

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* value = jsc_value_new_string(context, token);
  jsc_value_object_define_property_data(global, webview::DOCUMENT_TOKEN_PROPERTY,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, value);
  g_object_unref(value);
  g_object_unref(global);
  g_object_unref(context);

  WebKitUserMessage* message =
      webkit_user_message_new(webview::DOCUMENT_MESSAGE, g_variant_new("(ss)", token, uri ? uri : ""));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
