// The offline page's WebKitGTK side: WebKit, GIO and TLS failures told as the web
// error statuses that the page shows (the numbering of the WebView2 public enum).
#pragma once

#include <cstdint>

#include <gio/gio.h>

namespace kavro {

// 0 unknown, 1 certificate common name incorrect, 2 certificate expired, 3 client
// certificate contains errors, 4 certificate revoked, 5 certificate is invalid,
// 6 server unreachable, 7 timeout, 8 invalid server response, 9 connection aborted,
// 10 connection reset, 11 disconnected, 12 cannot connect, 13 host name not resolved,
// 14 operation canceled, 15 redirect failed, 16 unexpected error, 17 authentication
// required, 18 proxy authentication required.
std::int32_t web_error_status(const GError* error);

// The status for a certificate that failed verification.
std::int32_t web_error_status_for_certificate(GTlsCertificateFlags flags);

}  // namespace kavro
