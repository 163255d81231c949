/*
 * Sends the sign-in requests to the web host and turns the replies into checked values. The three
 * calls that need an answer share one path: the body is serialised, send carries it, read_reply
 * judges the status before the body, and the call then checks the members it takes. A failed step
 * comes back as a NetFailure, while the logout ignores its outcome.
 */
#include "shared_signin/net.h"
#include "shared_signin/settings.h"

#include "json_text.h"
#include "net_transport.h"
#include "shared_signin/text.h"

namespace kavro::signin {
namespace {

using nlohmann::json;

// Bytes that are not valid UTF-8 become U+FFFD, where the default handler would make dump throw.
std::string compact(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<json, NetFailure> call(const HttpClient& client, Request request) {
  auto reply = send(client, request);
  if (!reply) return fail(reply.error());
  return read_reply(std::move(*reply));
}

// A text the call takes: a string without NUL (read_reply turns a lone surrogate into
// one, so a broken token is a bad reply, never a changed one).
bool is_string(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() &&
         found->get_ref<const std::string&>().find('\0') == std::string::npos;
}

}  // namespace

HttpClient signin_http_client() {
  const SigninSettings& settings = signin_settings();
  HttpClient client;
  client.base = settings.web_base;
  client.user_agent = settings.user_agent;
  return client;
}

// Control bytes other than tab are refused, so a CR or LF cannot end the header and begin another.
// The cast matters where char is signed: 0xC3 would be negative and count as a control byte.
bool header_value_ok(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// A 403 gives Refused and a 404 or 500 Unavailable, whatever the body holds; BadReply is for a 2xx
// whose body cannot be used.
Result<json, NetFailure> read_reply(Reply reply) {
  if (reply.status == 401 || reply.status == 403) return fail(NetFailure::Refused);
  if (reply.status < 200 || reply.status > 299) return fail(NetFailure::Unavailable);
  if (!reply.body_read || reply.body.size() > MAX_REPLY_BODY || !json_framing_ok(reply.body)) {
    return fail(NetFailure::BadReply);
  }
  // A member the call does not take may hold what the JSON reader refuses.
  std::string_view text = reply.body;
  // The view may come to point into either copy, so both must live until the parse is done; the
  // number pass reads the result of this one.
  const std::optional<SecretText> surrogates = lone_surrogates_replaced(text, "\\u0000");
  if (surrogates) text = surrogates->view();
  const std::optional<SecretText> numbers = huge_numbers_replaced(text);
  if (numbers) text = numbers->view();
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail(NetFailure::BadReply);
  return value;
}

Result<SessionTokens, NetFailure> refresh_session(const HttpClient& client, std::string_view refresh_token) {
  auto value =
      call(client, {"/api/auth/refresh", compact({{"refreshToken", std::string(refresh_token)}}), "", true});
  if (!value) return fail(value.error());
  // Reading a member of another type with get would throw, so these checks have to come first.
  if (!value->is_object() || !is_string(*value, "token") || !is_string(*value, "refreshToken")) {
    return fail(NetFailure::BadReply);
  }
  return SessionTokens{(*value)["token"].get<std::string>(), (*value)["refreshToken"].get<std::string>()};
}

Result<SecretText, NetFailure> request_ticket(const HttpClient& client, std::string_view access) {
  auto value = call(client, {"/api/sso/ticket", compact({{"panel", "zerv-desktop"}}),
                             "Bearer " + std::string(access), true});
  if (!value) return fail(value.error());
  if (!value->is_object() || !is_string(*value, "ticket")) return fail(NetFailure::BadReply);
  SecretText ticket = (*value)["ticket"].get<std::string>();
  if (ticket.size() < 16) return fail(NetFailure::BadReply);
  return ticket;
}

Result<ClientSession, NetFailure> client_session(const HttpClient& client, std::string_view ticket) {
  auto value =
      call(client, {"/api/sso/client-session", compact({{"ticket", std::string(ticket)}}), "", true});
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(NetFailure::BadReply);
  auto user = value->find("user");
  if (user == value->end() || !user->is_object() || !is_string(*user, "id") || !is_string(*user, "token") ||
      !is_string(*user, "refreshToken")) {
    return fail(NetFailure::BadReply);
  }
  ClientSession session{(*user)["id"].get<std::string>(), (*user)["token"].get<std::string>(),
                        (*user)["refreshToken"].get<std::string>()};
  // An empty text passes is_string, so the id is checked for it here.
  if (session.user_id.empty()) return fail(NetFailure::BadReply);
  return session;
}

// The reply's body is not asked for and the result is dropped, so the caller learns nothing of a
// failed logout.
void post_logout(const HttpClient& client, std::string_view refresh_token) {
  json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  (void)send(client, {"/api/auth/logout", compact(body), "", false});
}

}  // namespace kavro::signin
