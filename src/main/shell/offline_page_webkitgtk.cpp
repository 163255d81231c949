/*
 * Shows the offline page when a WebKitGTK view reports a failed load. Installing connects one
 * handler for general load failures and one for certificate failures, each with its own record of
 * the title and start address. A handler turns the GError or the certificate flags into a status
 * number, and the page built with that number is loaded into the same view. Errors are sorted by
 * domain first and then by code, since the same code means different things in different domains.
 */
#include "offline_page_webkitgtk.h"

#include <string>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "shell/offline_page.h"
#include "webview/webkitgtk.h"

namespace kavro {
namespace {

// These numbers appear on the page, so changing one changes what the user reads. 16 and 17 have no
// constant because no mapping below gives them.
constexpr std::int32_t UNKNOWN = 0;
constexpr std::int32_t CERTIFICATE_COMMON_NAME_IS_INCORRECT = 1;
constexpr std::int32_t CERTIFICATE_EXPIRED = 2;
constexpr std::int32_t CLIENT_CERTIFICATE_CONTAINS_ERRORS = 3;
constexpr std::int32_t CERTIFICATE_REVOKED = 4;
constexpr std::int32_t CERTIFICATE_IS_INVALID = 5;
constexpr std::int32_t SERVER_UNREACHABLE = 6;
constexpr std::int32_t TIMEOUT = 7;
constexpr std::int32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 8;
constexpr std::int32_t CONNECTION_ABORTED = 9;
constexpr std::int32_t CONNECTION_RESET = 10;
constexpr std::int32_t DISCONNECTED = 11;
constexpr std::int32_t CANNOT_CONNECT = 12;
constexpr std::int32_t HOST_NAME_NOT_RESOLVED = 13;
constexpr std::int32_t OPERATION_CANCELED = WEB_ERROR_STATUS_OPERATION_CANCELED;
constexpr std::int32_t REDIRECT_FAILED = 15;
constexpr std::int32_t VALID_PROXY_AUTHENTICATION_REQUIRED = 18;

// Meaningful only for codes of G_IO_ERROR, so the caller checks the domain first. In GIO a closed
// connection and a broken pipe share one value, so both give 10 and a separate case for the pipe
// would not compile.
std::int32_t io_error_status(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED: return OPERATION_CANCELED;
    case G_IO_ERROR_TIMED_OUT: return TIMEOUT;
    case G_IO_ERROR_HOST_NOT_FOUND: return HOST_NAME_NOT_RESOLVED;
    case G_IO_ERROR_CONNECTION_REFUSED: return CANNOT_CONNECT;
    case G_IO_ERROR_HOST_UNREACHABLE: return SERVER_UNREACHABLE;
    case G_IO_ERROR_NETWORK_UNREACHABLE: return DISCONNECTED;
    case G_IO_ERROR_NOT_CONNECTED: return DISCONNECTED;
    case G_IO_ERROR_CONNECTION_CLOSED: return CONNECTION_RESET;
    case G_IO_ERROR_PROXY_FAILED: return CANNOT_CONNECT;
    case G_IO_ERROR_PROXY_NOT_ALLOWED: return CANNOT_CONNECT;
    case G_IO_ERROR_PROXY_AUTH_FAILED: return VALID_PROXY_AUTHENTICATION_REQUIRED;
    case G_IO_ERROR_PROXY_NEED_AUTH: return VALID_PROXY_AUTHENTICATION_REQUIRED;
    default: return UNKNOWN;
  }
}

// Codes without a case, such as a failed handshake, give 0.
std::int32_t tls_error_status(int code) {
  switch (code) {
    case G_TLS_ERROR_BAD_CERTIFICATE: return CERTIFICATE_IS_INVALID;
    case G_TLS_ERROR_CERTIFICATE_REQUIRED: return CLIENT_CERTIFICATE_CONTAINS_ERRORS;
    case G_TLS_ERROR_BAD_CERTIFICATE_PASSWORD: return CLIENT_CERTIFICATE_CONTAINS_ERRORS;
    // The peer answered with something other than TLS, which counts as an invalid response.
    case G_TLS_ERROR_NOT_TLS: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case G_TLS_ERROR_EOF: return CONNECTION_ABORTED;
    default: return UNKNOWN;
  }
}

std::int32_t soup_error_status(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI: return REDIRECT_FAILED;
    default: return UNKNOWN;
  }
}

// The user data of a signal handler, holding what the page needs besides the status.
struct OfflinePage {
  std::string title;
  std::string start_address;
};

void show_offline_page(WebKitWebView* view, const OfflinePage& page, std::int32_t status) {
  // A load is also cancelled when another navigation takes its place; loading the offline page
  // then would push that navigation aside.
  if (status == OPERATION_CANCELED) return;
  const std::string html = offline_page_html(page.title, status, page.start_address);
  // Shown from a string at about:blank, not under the failed address: the page gets no
  // origin of the web host, so the access table admits no command from it.
  webkit_web_view_load_html(view, html.c_str(), nullptr);
}

// `data` is the record connected with this handler. It is only borrowed here, as it must serve
// later failures too.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  show_offline_page(view, *static_cast<OfflinePage*>(data), web_error_status(error));
  return TRUE;  // WebKit's own error page stays off, cancelled loads included
}

// Certificate failures arrive through a signal of their own, with flags in place of a GError, and
// so need their own mapping.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar*, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
  show_offline_page(view, *static_cast<OfflinePage*>(data), web_error_status_for_certificate(errors));
  return TRUE;
}

// GLib calls this when it lets go of the handler's closure, on disconnection or when the view is
// destroyed, so nothing else may delete the record.
void free_offline_page(gpointer data, GClosure*) { delete static_cast<OfflinePage*>(data); }

}  // namespace

std::int32_t web_error_status(const GError* error) {
  if (error == nullptr) return UNKNOWN;
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    // Other network errors carry no finer cause here and give 0.
    return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? OPERATION_CANCELED : UNKNOWN;
  }
  if (error->domain == WEBKIT_POLICY_ERROR) {
    // A load that turned into a download or was stopped by a policy decision.
    return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? OPERATION_CANCELED
                                                                                      : UNKNOWN;
  }
  // A load that a plugin takes over has not failed, so it counts as cancelled and shows no page.
  if (error->domain == WEBKIT_PLUGIN_ERROR) {
    return error->code == WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD ? OPERATION_CANCELED : UNKNOWN;
  }
  if (error->domain == G_IO_ERROR) return io_error_status(error->code);
  // The code is not looked at: a temporary resolver failure gives 13 just like an unknown host.
  if (error->domain == G_RESOLVER_ERROR) return HOST_NAME_NOT_RESOLVED;
  if (error->domain == G_TLS_ERROR) return tls_error_status(error->code);
  if (error->domain == SOUP_SESSION_ERROR) return soup_error_status(error->code);
  return UNKNOWN;
}

// The flags are a bit mask, so the order of the tests decides. An expired certificate for the
// wrong host gives 1, not 2, and a revoked one gives 4 whatever else is set.
std::int32_t web_error_status_for_certificate(GTlsCertificateFlags flags) {
  // The most telling fault wins when there are several.
  if (flags & G_TLS_CERTIFICATE_REVOKED) return CERTIFICATE_REVOKED;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return CERTIFICATE_COMMON_NAME_IS_INCORRECT;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return CERTIFICATE_EXPIRED;
  // Takes the remaining flags, such as an unknown authority, and also an empty mask.
  return CERTIFICATE_IS_INVALID;
}

void install_offline_page(webview::NativeWebview* native, std::string title, std::string start_address) {
  if (native == nullptr) return;
  WebKitWebView* view = native->view;
  // The null test comes first; a view that is not a WebKitWebView does not have these signals.
  if (view == nullptr || !WEBKIT_IS_WEB_VIEW(view)) return;
  // One record per signal, each owned by its handler for the life of the view.
  g_signal_connect_data(view, "load-failed", G_CALLBACK(on_load_failed),
                        new OfflinePage{title, start_address}, free_offline_page, GConnectFlags(0));
  // This record takes the strings by move, so it must be made after the first one, which copies
  // them.
  g_signal_connect_data(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                        new OfflinePage{std::move(title), std::move(start_address)}, free_offline_page,
                        GConnectFlags(0));
}

}  // namespace kavro
