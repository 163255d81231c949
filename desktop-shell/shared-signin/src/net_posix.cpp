// The web host calls' transport on POSIX systems: libcurl with OpenSSL.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "net_transport.h"

namespace kavro::signin {
namespace {

using Clock = std::chrono::steady_clock;

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  std::chrono::milliseconds request_timeout{};
  bool read_body = true;
  Clock::time_point deadline;
  std::string origin;    // of the base: scheme://host:port
  std::string location;  // the first Location of the current header block
  bool block_has_location = false;
  bool headers_done = false;  // the final reply's status and headers arrived
  bool in_body = false;
  long status = 0;
  std::string body;
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// "scheme://host:port" of an address, resolved against base when it is relative, the
// way curl resolves a redirect; empty when it does not parse.
std::string origin_of(std::string_view address, const char* base = nullptr) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return {};
  if (base && curl_url_set(url.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return {};
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return {};
  }
  std::string origin;
  for (auto [part, separator] :
       {std::pair{CURLUPART_SCHEME, "://"}, {CURLUPART_HOST, ":"}, {CURLUPART_PORT, ""}}) {
    char* value = nullptr;
    if (curl_url_get(url.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    origin += value;
    origin += separator;
    curl_free(value);
  }
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A redirect stays on the web host's own origin: the token in the body goes nowhere else.
bool redirect_allowed(const Transfer& t) {
  char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  if (!current || t.origin.empty()) return false;
  return origin_of(t.location, current) == t.origin;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (starts_with_nocase(line, "location:") && !t.block_has_location) {
    t.block_has_location = true;
    t.location = trimmed(line.substr(9));
  }
  if (line != "\r\n" && line != "\n") return size * count;

  // The empty line ends one header block: an interim, a redirect or the final reply.
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  bool followed = code >= 300 && code < 400 && t.block_has_location;
  t.block_has_location = false;
  // Ending the transfer here means no request is made to the other place.
  if (followed && !redirect_allowed(t)) return 0;
  if (code < 200 || followed) return size * count;
  t.headers_done = true;
  t.status = code;
  if (t.read_body && code >= 200 && code < 300) {
    t.in_body = true;
    t.deadline = Clock::now() + t.request_timeout;  // the body has a fresh time-out
    return size * count;
  }
  return 0;  // nothing more is read: end the transfer here
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.in_body) return size * count;
  // A longer body is a bad reply: the transfer ends and the body counts as unread.
  if (size * count > MAX_REPLY_BODY - t.body.size()) return 0;
  t.body.append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void init_curl_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// One cache of connections, TLS sessions and names for the process: requests that follow
// each other (the hand-off's refresh and ticket) go on one connection instead of paying
// a new handshake each. Requests run on several threads, hence the locks.
std::mutex share_locks[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) { share_locks[data].lock(); }
void unlock_share(CURL*, curl_lock_data data, void*) { share_locks[data].unlock(); }

CURLSH* shared_cache() {
  static CURLSH* const share = [] {
    CURLSH* made = curl_share_init();
    if (made == nullptr) return made;
    curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlock_share);
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
      curl_share_setopt(made, CURLSHOPT_SHARE, data);
    return made;
  }();
  return share;
}

// curl leaves the upper-case HTTP_PROXY alone on purpose; the sign-in client honours it
// for plain http addresses like the lower-case one.
std::optional<std::string> upper_case_http_proxy(const std::string& url) {
  if (url.rfind("http://", 0) != 0 || std::getenv("http_proxy")) return std::nullopt;
  const char* proxy = std::getenv("HTTP_PROXY");
  if (!proxy || !*proxy) return std::nullopt;
  return std::string(proxy);
}

}  // namespace

Result<Reply, NetFailure> send(const HttpClient& client, const Request& request) {
  if (!request.authorization.empty() && !header_value_ok(request.authorization)) {
    return fail(NetFailure::Unavailable);
  }
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail(NetFailure::Unavailable);

  Transfer t;
  t.easy = easy.get();
  t.request_timeout = client.request_timeout;
  t.read_body = request.read_body;
  t.origin = origin_of(client.base);

  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, "Accept: */*");
  raw = curl_slist_append(raw, "Content-Type: application/json");
  raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip for long bodies
  std::string authorization;
  if (!request.authorization.empty()) {
    authorization = "Authorization: " + request.authorization;
    raw = curl_slist_append(raw, authorization.c_str());
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);

  const std::string url = client.base + request.path;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);  // tokens never reach a diagnostic
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (CURLSH* share = shared_cache()) curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure base never lets a redirect carry the request to plain http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, url.rfind("https://", 0) == 0 ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (!client.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, client.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!client.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, client.ca_file.c_str());
  const auto proxy = upper_case_http_proxy(url);
  const char* no_proxy = std::getenv("no_proxy") ? std::getenv("no_proxy") : std::getenv("NO_PROXY");
  if (proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
    // curl applies NO_PROXY to its own proxy variables only.
    if (no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  t.deadline = Clock::now() + client.request_timeout;
  curl_multi_add_handle(multi.get(), e);
  bool timed_out = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    auto now = Clock::now();
    if (now >= t.deadline) {
      timed_out = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now) +
                std::chrono::milliseconds(1);
    int wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
  }
  CURLcode code = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) {
      code = message->data.result;
      finished = true;
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (!t.headers_done) return fail(NetFailure::Unavailable);
  Reply reply{t.status, std::move(t.body), true};
  if (t.in_body && (timed_out || !finished || code != CURLE_OK)) reply.body_read = false;
  return reply;
}

}  // namespace kavro::signin
