/*
 * Checks both mappings to web error statuses with tables of inputs and plain numbers. Load
 * failures are built as real GError values from a domain and a code, and certificate failures as
 * combinations of flags. Writing the numbers out, not the constants, means that a renumbered
 * constant fails here.
 */
#include "offline_page_webkitgtk.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(WebErrorStatus, FromLoadFailures) {
  struct Case {
    GQuark domain;
    int code;
    std::int32_t status;
  };
  // The last row has a domain that the mapping does not know, so its code is never consulted and
  // the result is 0.
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 11},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, 18},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 14},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 0},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, 3},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, 9},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, 8},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 15},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, 0},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, 0},
      {g_quark_from_static_string("some-other-domain"), 39, 0},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "test");
    // A mismatch does not leave the loop, so the error is still freed below.
    EXPECT_EQ(web_error_status(error), c.status) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  // A failure reported without an error counts as unknown.
  EXPECT_EQ(web_error_status(nullptr), 0);
}

TEST(WebErrorStatus, FromCertificateFlags) {
  struct Case {
    // Kept as an unsigned number because joining two flags with | gives an integer in C++, which
    // needs the cast below to become the enum again.
    unsigned flags;
    std::int32_t status;
  };
  // The rows with two faults fix the order: revoked before bad identity, bad identity before
  // expired, and expired before an unknown authority. No flags at all still gives 5.
  const Case cases[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, 5},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_EXPIRED, 2},
      {G_TLS_CERTIFICATE_REVOKED, 4},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, 5},
      {G_TLS_CERTIFICATE_INSECURE | G_TLS_CERTIFICATE_GENERIC_ERROR, 5},
      {G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED, 2},
      {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_REVOKED, 4},
      {0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web_error_status_for_certificate(static_cast<GTlsCertificateFlags>(c.flags)), c.status)
        << c.flags;
  }
}

}  // namespace
}  // namespace kavro
