#include "shared_signin/net.h"

#include <gtest/gtest.h>

#include "testing/signin.h"

namespace kavro::signin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::WebHost;

const std::string TICKET = "T0123456789abcdef";  // 17 bytes
const std::string SESSION_REPLY =
    R"({"user":{"id":"u-1","token":"acc","refreshToken":"rt-0123456789abcdef"}})";

HttpClient client_for(const WebHost& host, std::chrono::milliseconds timeout = 3s) {
  HttpClient client = signin_http_client();
  client.base = host.base();
  client.request_timeout = timeout;
  if (host.base().rfind("https", 0) == 0) client.ca_file = testing::test_ca().ca_file.string();
  return client;
}

// The outcome of each of the three read calls as one comparable value.
std::optional<NetFailure> refresh_outcome(const HttpClient& c) {
  auto r = refresh_session(c, "rt");
  return r ? std::nullopt : std::optional(r.error());
}
std::optional<NetFailure> ticket_outcome(const HttpClient& c) {
  auto r = request_ticket(c, "acc");
  return r ? std::nullopt : std::optional(r.error());
}
std::optional<NetFailure> session_outcome(const HttpClient& c) {
  auto r = client_session(c, TICKET);
  return r ? std::nullopt : std::optional(r.error());
}

TEST(WebHostCalls, RequestsAreExact) {
  WebHost host;
  HttpClient client = client_for(host);
  host.route("/api/auth/refresh", 200, R"({"token":"a","refreshToken":"b"})");
  host.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  host.route("/api/sso/client-session", 200, SESSION_REPLY);
  host.route("/api/auth/logout", 200, "{}");
  const std::string long_token(3000, 'r');  // a body past curl's 100-continue threshold

  ASSERT_TRUE(refresh_session(client, long_token).ok());
  ASSERT_TRUE(request_ticket(client, "acc.tok").ok());
  ASSERT_TRUE(client_session(client, "tick\"et").ok());
  post_logout(client, "rt-1");

  const std::tuple<std::string, std::string, std::optional<std::string>> expected[] = {
      {"/api/auth/refresh", R"({"refreshToken":")" + long_token + R"("})", std::nullopt},
      {"/api/sso/ticket", R"({"panel":"zerv-desktop"})", "Bearer acc.tok"},
      {"/api/sso/client-session", R"({"ticket":"tick\"et"})", std::nullopt},
      {"/api/auth/logout", R"({"everywhere":true,"refreshToken":"rt-1"})", std::nullopt},
  };
  json requests = host.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const json& request = requests[i];
    const auto& [path, body, authorization] = expected[i];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], path);
    EXPECT_EQ(WebHost::body_of(request), body);
    EXPECT_EQ(WebHost::header(request, "Authorization"), authorization) << path;
    EXPECT_EQ(WebHost::header(request, "Accept"), "*/*");
    EXPECT_EQ(WebHost::header(request, "User-Agent"), "KavroDesktop-Signin/0.1.0");
    EXPECT_EQ(WebHost::header(request, "Content-Type"), "application/json");
    EXPECT_EQ(WebHost::header(request, "Content-Length"), std::to_string(body.size()));
    for (const char* absent : {"Accept-Encoding", "Cookie", "Expect", "Transfer-Encoding"}) {
      EXPECT_FALSE(WebHost::header(request, absent).has_value()) << absent;
    }
  }
}

TEST(WebHostCalls, StatusClassification) {
  WebHost host;
  HttpClient client = client_for(host);
  struct Case {
    int status;
    std::string body;
    std::optional<NetFailure> outcome;
  };
  const Case cases[] = {
      {401, SESSION_REPLY, NetFailure::Refused},
      {403, "", NetFailure::Refused},
      {400, "", NetFailure::Unavailable},
      {404, "", NetFailure::Unavailable},
      {429, "", NetFailure::Unavailable},
      {500, SESSION_REPLY, NetFailure::Unavailable},
      {502, "", NetFailure::Unavailable},
      {200, "", NetFailure::BadReply},
      {200, "<html>hello</html>", NetFailure::BadReply},
      {200, "null", NetFailure::BadReply},
      {200, "[1]", NetFailure::BadReply},
      {204, "", NetFailure::BadReply},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/auth/refresh", "/api/sso/ticket", "/api/sso/client-session"}) {
      host.route(path, c.status, c.body);
    }
    EXPECT_EQ(refresh_outcome(client), c.outcome) << c.status << " " << c.body;
    EXPECT_EQ(ticket_outcome(client), c.outcome) << c.status << " " << c.body;
    EXPECT_EQ(session_outcome(client), c.outcome) << c.status << " " << c.body;
  }
}

TEST(WebHostCalls, ReplyFields) {
  WebHost host;
  HttpClient client = client_for(host);
  const std::pair<std::string, bool> tickets[] = {
      {R"({"ticket":"0123456789abcdef"})", true},
      {R"({"ticket":"0123456789abcdef","extra":[1,{}]})", true},
      {R"({"ticket":"0123456789abcde"})", false},
      {R"({"ticket":1234567890123456789})", false},
      {R"({"other":"0123456789abcdef"})", false},
      // What the JSON reader refuses is skipped where the call takes nothing (a name cut in
      // the middle of an emoji, as JSON.stringify writes it), and a bad reply where it takes the text.
      {R"({"ticket":"0123456789abcdef","name":"Ali \ud83d","n":1e400,"m":[-2E+999]})", true},
      {R"({"ticket":"0123456789abcdef\ud83d\ude00"})", true},
      {R"({"ticket":"0123456789abcdef\ud83d"})", false},
      {R"({"ticket":"0123456789abcdef\u0000"})", false},
  };
  for (const auto& [body, accepted] : tickets) {
    host.route("/api/sso/ticket", 200, body);
    auto ticket = request_ticket(client, "acc");
    EXPECT_EQ(ticket.ok(), accepted) << body;
    if (!ticket) {
      EXPECT_EQ(ticket.error(), NetFailure::BadReply);
    }
  }
  const std::pair<std::string, bool> sessions[] = {
      {R"({"user":{"id":"u","token":"","refreshToken":""}})", true},
      {R"({"user":{"id":"","token":"t","refreshToken":"r"}})", false},
      {R"({"user":{"id":5,"token":"t","refreshToken":"r"}})", false},
      {R"({"user":{"id":"u","refreshToken":"r"}})", false},
      {R"({"user":{"id":"u","token":"t"}})", false},
      {R"({"user":"u"})", false},
      {R"({"id":"u","token":"t","refreshToken":"r"})", false},
      {R"({"user":{"id":"u","token":"t","refreshToken":"r","name":"\udc00"},"at":1e999})", true},
      {R"({"user":{"id":"u","token":"t\udc00","refreshToken":"r"}})", false},
      {R"({"user":{"id":"u","token":"t","refreshToken":"\ud800r"}})", false},
  };
  for (const auto& [body, accepted] : sessions) {
    host.route("/api/sso/client-session", 200, body);
    auto session = client_session(client, TICKET);
    EXPECT_EQ(session.ok(), accepted) << body;
    if (!session) {
      EXPECT_EQ(session.error(), NetFailure::BadReply);
    }
  }
  host.route("/api/sso/client-session", 200, SESSION_REPLY);
  auto session = client_session(client, TICKET);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->user_id, "u-1");
  EXPECT_EQ(session->token, "acc");
  EXPECT_EQ(session->refresh_token, "rt-0123456789abcdef");

  host.route("/api/auth/refresh", 200, R"({"token":"t"})");
  EXPECT_EQ(refresh_outcome(client), NetFailure::BadReply);
  host.route("/api/auth/refresh", 200, R"({"token":"\udbff","refreshToken":"r"})");
  EXPECT_EQ(refresh_outcome(client), NetFailure::BadReply);
  host.route("/api/auth/refresh", 200, R"({"token":"","refreshToken":""})");
  EXPECT_EQ(refresh_outcome(client), std::nullopt);
}

TEST(WebHostCalls, TokenThatCannotStandInAHeaderIsSentNowhere) {
  WebHost host;
  HttpClient client = client_for(host);
  host.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  for (std::string bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f", "\x01"}) {
    auto ticket = request_ticket(client, bad);
    ASSERT_FALSE(ticket.ok());
    EXPECT_EQ(ticket.error(), NetFailure::Unavailable);
  }
  EXPECT_TRUE(host.requests().empty());
  // Tabs, spaces and bytes beyond ASCII can stand in a header: sent as given.
  EXPECT_TRUE(request_ticket(client, " a\tb\xc3\xa9 ").ok());
  EXPECT_TRUE(header_value_ok("Bearer a\tb"));
}

TEST(WebHostCalls, ShortTimeOutsBoundEachPhase) {
  WebHost host;
  HttpClient client = client_for(host, 600ms);
  const std::string path = "/api/sso/ticket";
  const std::string body = R"({"ticket":")" + TICKET + R"("})";

  host.route(path, 200, body, {{"stall_before_status", 1.5}});
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);

  host.route(path, 200, body.substr(5), {{"body_head", body.substr(0, 5)}, {"stall_in_body", 1.5}});
  EXPECT_EQ(ticket_outcome(client), NetFailure::BadReply);

  // The body has a fresh time-out of its own: 0.4 s for the headers, 0.4 s for the body.
  host.route(path, 200, body.substr(5),
             {{"stall_before_status", 0.4}, {"body_head", body.substr(0, 5)}, {"stall_in_body", 0.4}});
  EXPECT_EQ(ticket_outcome(client), std::nullopt);

  // Another status is classified at once; its stalled body is never waited for.
  host.route(path, 500, "x", {{"stall_in_body", 30}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

// The product's own 8 seconds, once for each phase.
TEST(WebHostCalls, RealTimeOutBeforeTheStatus) {
  WebHost host;
  HttpClient client = client_for(host, 8s);
  host.route("/api/sso/ticket", 200, "{}", {{"stall_before_status", 9}});
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
}

TEST(WebHostCalls, RealTimeOutInTheBody) {
  WebHost host;
  HttpClient client = client_for(host, 8s);
  host.route("/api/sso/ticket", 200, "}", {{"body_head", "{"}, {"stall_in_body", 9}});
  EXPECT_EQ(ticket_outcome(client), NetFailure::BadReply);
}

TEST(WebHostCalls, LogoutReturnsOnceTheStatusArrives) {
  WebHost host;
  HttpClient client = client_for(host, 5s);
  host.route("/api/auth/logout", 200, "{}", {{"stall_in_body", 30}});
  auto start = std::chrono::steady_clock::now();
  post_logout(client, "rt");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST(WebHostCalls, Redirects) {
  WebHost host;
  HttpClient client = client_for(host);
  const std::string body = R"({"ticket":")" + TICKET + R"("})";
  // 307 and 308 keep the method and the body.
  host.route("/api/sso/ticket", 307, "", {{"headers", {{"Location", "/moved"}}}});
  host.route("/moved", 308, "", {{"headers", {{"Location", "/final"}}}});
  host.route("/final", 200, body);
  ASSERT_EQ(ticket_outcome(client), std::nullopt);
  json requests = host.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["method"], "POST");
  EXPECT_EQ(WebHost::body_of(requests[2]), R"({"panel":"zerv-desktop"})");

  // Ten in a row are followed, the eleventh fails the request.
  host.clear();
  for (int i = 1; i < 11; ++i) {
    host.route("/r" + std::to_string(i), 307, "",
               {{"headers", {{"Location", "/r" + std::to_string(i + 1)}}}});
  }
  host.route("/r11", 200, body);
  host.route("/api/sso/ticket", 307, "", {{"headers", {{"Location", "/r2"}}}});
  EXPECT_EQ(ticket_outcome(client), std::nullopt);  // ticket, r2 .. r10: ten redirects
  host.route("/api/sso/ticket", 307, "", {{"headers", {{"Location", "/r1"}}}});
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);

  // A 3xx without a place to go is just another status.
  host.route("/api/sso/ticket", 302, "");
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
}

// The body carries a token: a redirect is followed only on the web host's own origin.
// One to another place (here another port of the same address) is Unavailable, and the
// other place is never contacted.
TEST(WebHostCalls, RedirectToAnotherOriginIsNotFollowed) {
  WebHost host(true), elsewhere(true);
  HttpClient client = client_for(host);
  elsewhere.route("/steal", 200,
                  R"({"token":"a","refreshToken":"b","ticket":")" + TICKET +
                      R"(","user":{"id":"u","token":"t","refreshToken":"r"}})");
  for (const char* path :
       {"/api/auth/refresh", "/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout"}) {
    host.route(path, 307, "", {{"headers", {{"Location", elsewhere.base() + "/steal"}}}});
  }
  EXPECT_EQ(refresh_outcome(client), NetFailure::Unavailable);
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
  EXPECT_EQ(session_outcome(client), NetFailure::Unavailable);
  post_logout(client, "rt-0123456789abcdef");
  EXPECT_EQ(host.requests().size(), 4u);
  EXPECT_TRUE(elsewhere.requests().empty());

  // Its own origin written out in full, and in other letter case, is followed.
  const std::string own = host.base();
  std::string own_upper = own;
  for (char& c : own_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  host.route("/api/sso/ticket", 307, "", {{"headers", {{"Location", own + "/final"}}}});
  host.route("/final", 200, R"({"ticket":")" + TICKET + R"("})");
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  host.route("/api/sso/ticket", 308, "", {{"headers", {{"Location", own_upper + "/final"}}}});
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  // A later hop of a chain that leaves is stopped too.
  host.route("/api/sso/ticket", 307, "", {{"headers", {{"Location", "/hop"}}}});
  host.route("/hop", 307, "", {{"headers", {{"Location", elsewhere.base() + "/steal"}}}});
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A reply body is at most 1 MiB; one byte more is a bad reply.
TEST(WebHostCalls, ReplyBodyIsBounded) {
  WebHost host;
  HttpClient client = client_for(host);
  const std::string head = R"({"ticket":")" + TICKET + R"(","pad":")";
  const std::string fits = head + std::string(MAX_REPLY_BODY - head.size() - 2, 'p') + "\"}";
  ASSERT_EQ(fits.size(), MAX_REPLY_BODY);
  host.route("/api/sso/ticket", 200, fits);
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  host.route("/api/sso/ticket", 200, fits + " ");
  EXPECT_EQ(ticket_outcome(client), NetFailure::BadReply);
  host.route("/api/sso/ticket", 200, fits + std::string(8 << 20, ' '));
  EXPECT_EQ(ticket_outcome(client), NetFailure::BadReply);
}

TEST(WebHostCalls, UnreachableHostIsUnavailable) {
  HttpClient client = signin_http_client();
  client.base = "http://127.0.0.1:" + std::to_string(testing::free_port());
  EXPECT_EQ(refresh_outcome(client), NetFailure::Unavailable);
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
  EXPECT_EQ(session_outcome(client), NetFailure::Unavailable);
  post_logout(client, "rt");  // quietly
}

TEST(WebHostCalls, VerifiedTlsOverHttp11Only) {
  WebHost host(true);
  host.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  HttpClient client = client_for(host);
  ASSERT_EQ(ticket_outcome(client), std::nullopt);
  json requests = host.requests();
  ASSERT_EQ(requests.size(), 1u);
#ifdef _WIN32
  // h2 was on offer by the host; Secure Channel under Wine offers no protocol at all.
  EXPECT_TRUE(requests[0]["alpn"] == "http/1.1" || requests[0]["alpn"].is_null()) << requests[0]["alpn"];
  // The system's trust does not know the CA of this host.
  WebHost unknown(testing::Tls::Untrusted);
  unknown.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  EXPECT_EQ(ticket_outcome(client_for(unknown)), NetFailure::Unavailable);
  EXPECT_TRUE(unknown.requests().empty());
#else
  EXPECT_EQ(requests[0]["alpn"], "http/1.1");  // h2 was on offer by the host

  client.ca_file.clear();  // the system's bundle does not know the test CA
  EXPECT_EQ(ticket_outcome(client), NetFailure::Unavailable);
  EXPECT_EQ(host.requests().size(), 1u);
#endif
}

TEST(WebHostCalls, UpperCaseHttpProxyIsHonoured) {
  WebHost target, proxy;
  target.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  proxy.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  HttpClient client = client_for(target);
  testing::set_env("HTTP_PROXY", proxy.base());
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  json through = proxy.requests();
  ASSERT_EQ(through.size(), 1u);
#ifdef _WIN32
  // WinHTTP under Wine sends the origin form to a proxy; the Host header names the target.
  EXPECT_TRUE(through[0]["path"] == target.base() + "/api/sso/ticket" ||
              through[0]["path"] == "/api/sso/ticket");
  EXPECT_EQ(WebHost::header(through[0], "Host"), "127.0.0.1:" + std::to_string(target.port()));
#else
  EXPECT_EQ(through[0]["path"], target.base() + "/api/sso/ticket");  // absolute form
#endif
  EXPECT_TRUE(target.requests().empty());

  testing::set_env("NO_PROXY", "127.0.0.1");
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  EXPECT_EQ(target.requests().size(), 1u);
  testing::unset_env("NO_PROXY");
  testing::unset_env("HTTP_PROXY");
}

#ifdef _WIN32
// The user's Internet Settings, when no proxy variable is set. other.kavro.io is this
// machine inside the sandbox and no other test uses that name, so the setting, which the
// whole Wine prefix shares, steers no other test's requests.
TEST(WebHostCalls, InternetSettingsProxy) {
  WebHost target, proxy;
  target.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  proxy.route("/api/sso/ticket", 200, R"({"ticket":")" + TICKET + R"("})");
  HttpClient client = signin_http_client();
  client.base = "http://other.kavro.io:" + std::to_string(target.port());
  client.request_timeout = 3s;
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  auto set_text = [&](const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  auto set_enabled = [&](DWORD enabled) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", REG_DWORD, &enabled, sizeof enabled),
              ERROR_SUCCESS);
  };
  set_text(L"ProxyServer", L"127.0.0.1:" + std::to_wstring(proxy.port()));
  set_text(L"ProxyOverride", L"127.0.0.1;app.kavro.io;localhost");
  set_enabled(1);
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(target.requests().empty());

  set_text(L"ProxyOverride", L"127.0.0.1;*.kavro.io");  // bypassed
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  EXPECT_EQ(target.requests().size(), 1u);

  set_enabled(0);  // switched off: direct (first, so that no other test's request meets
                   // the proxy without its bypass list)
  EXPECT_EQ(ticket_outcome(client), std::nullopt);
  EXPECT_EQ(target.requests().size(), 2u);
  EXPECT_EQ(proxy.requests().size(), 1u);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"ProxyOverride");
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"ProxyServer");
}
#endif

TEST(WebHostCalls, ReadReplyAlone) {
  EXPECT_EQ(read_reply({401, "{}", true}).error(), NetFailure::Refused);
  EXPECT_EQ(read_reply({200, "{}", false}).error(), NetFailure::BadReply);
  EXPECT_EQ(read_reply({199, "{}", true}).error(), NetFailure::Unavailable);
  EXPECT_EQ(read_reply({300, "{}", true}).error(), NetFailure::Unavailable);
  EXPECT_EQ(read_reply({299, " \n\"x\" ", true}).value(), json("x"));
  EXPECT_EQ(read_reply({200, "{} {}", true}).error(), NetFailure::BadReply);
  // Only white space may stand around the value: no byte-order mark, nothing after a NUL.
  for (std::string body : {std::string("\xEF\xBB\xBF{}"), std::string("{}\0junk", 7), std::string("{}\0", 3),
                           std::string("\0{}", 3)}) {
    EXPECT_EQ(read_reply({200, body, true}).error(), NetFailure::BadReply) << body;
  }
  EXPECT_EQ(read_reply({200, std::string(MAX_REPLY_BODY + 1, ' '), true}).error(), NetFailure::BadReply);
}

}  // namespace
}  // namespace kavro::signin
