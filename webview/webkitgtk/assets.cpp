// Embedded assets, served on the layer's own scheme ("kavro-asset://localhost/...").
#include <string_view>

#include "internal.h"

namespace webview {
namespace {

constexpr const char* SCHEME = "kavro-asset";

// Each suffix includes its dot, so "/a.mjs" cannot match ".js" and the table's order does not
// matter. Matching is case-sensitive: "/A.PNG" gets the octet-stream fallback.
const char* mime_type(std::string_view path) {
  static constexpr std::pair<std::string_view, const char*> TYPES[] = {
      {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},   {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},    {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".txt", "text/plain"},      {".wasm", "application/wasm"},
  };
  for (auto& [ext, type] : TYPES)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

// Answers one request on the loop thread. The lock keeps the state, and so the asset map, alive
// until return; each path finishes the request exactly once.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto owner = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (!owner) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application is gone");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AppState& app = *owner;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  std::string expected_prefix = asset_origin() + "/";
  auto found = app.context.assets.end();
  // The handler is registered for the whole scheme, so the origin is checked here. Any other host
  // leaves `found` at end() and gets the not-found error.
  if (std::string_view(uri).starts_with(expected_prefix)) {
    if (path.empty() || path == "/") path = "/index.html";
    found = app.context.assets.find(path);
  }
  if (found == app.context.assets.end()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string& bytes = found->second;
  // g_bytes_new copies the asset, so WebKit can go on reading the stream after this call without
  // the application state.
  GBytes* content = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(content);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, mime_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(content);
}

void delete_app_ref(gpointer data) { delete static_cast<std::weak_ptr<AppState>*>(data); }

}  // namespace

// Needs app->web_context already made. The callback data is a weak reference, so the registration
// does not keep the state alive; delete_app_ref frees it.
void register_asset_scheme(const std::shared_ptr<AppState>& app) {
  webkit_web_context_register_uri_scheme(app->web_context, SCHEME, serve, new std::weak_ptr<AppState>(app),
                                         delete_app_ref);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->web_context);
  // Secure keeps these addresses from counting as mixed content; CORS-enabled lets pages make
  // cross-origin requests to them under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

// "a.html" and "/a.html" give the same address. An empty path gives the bare root, which serve
// answers with /index.html.
std::string asset_address(const std::string& path) {
  return asset_origin() + (path.starts_with("/") ? "" : "/") + path;
}

}  // namespace webview
