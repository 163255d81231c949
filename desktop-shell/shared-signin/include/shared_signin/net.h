// The web host's sign-in calls over a blocking HTTP/1.1 client (libcurl).
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shared_signin/secret.h"

namespace kavro::signin {

enum class NetFailure { Refused, Unavailable, BadReply };

// The client's settings. The product only ever uses signin_http_client(); tests build
// one against a loopback host with shorter time-outs and their own trust anchor.
struct HttpClient {
  std::string base;  // no trailing slash; request paths are appended
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{4000};
  // Until the reply's status and headers (redirects included), and afresh for a 2xx body.
  std::chrono::milliseconds request_timeout{8000};
  std::string ca_file;  // empty: the system's certificate bundle
};
// The client of the package's settings (web base and user agent).
HttpClient signin_http_client();

// The longest 2xx body read; a longer one is a bad reply.
inline constexpr std::size_t MAX_REPLY_BODY = 1 << 20;

// One received reply. body_read is false when a 2xx body was not read to its end in time.
struct Reply {
  long status = 0;
  std::string body;
  bool body_read = true;
};

// 401/403: Refused; 2xx: the body as one JSON value, else BadReply; others: Unavailable.
// Redirects are followed only within the base's own origin (scheme, host and port);
// one to anywhere else is Unavailable, and nothing is sent there.
Result<nlohmann::json, NetFailure> read_reply(Reply reply);

struct SessionTokens {
  SecretText token;
  SecretText refresh_token;
};

struct ClientSession {
  std::string user_id;
  SecretText token;
  SecretText refresh_token;
};

// False for a byte that cannot stand in a header value (control bytes but tab, DEL).
bool header_value_ok(std::string_view value);

Result<SessionTokens, NetFailure> refresh_session(const HttpClient& client, std::string_view refresh_token);
// The access token is sent exactly as given; one that cannot stand in a header is sent
// nowhere (Unavailable).
Result<SecretText, NetFailure> request_ticket(const HttpClient& client, std::string_view access);
Result<ClientSession, NetFailure> client_session(const HttpClient& client, std::string_view ticket);
// Best effort: returns once the reply's status has arrived or the request failed.
void post_logout(const HttpClient& client, std::string_view refresh_token);

}  // namespace kavro::signin
