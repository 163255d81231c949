// The web host calls' transport on Windows: WinHTTP with the system's TLS and trust.
// Redirects are followed here rather than by WinHTTP, so that the whole chain shares the
// reply's deadline and a chain longer than ten, or one leaving the web host, fails.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cwctype>
#include <optional>

#include "base/wide.h"
#include "net_transport.h"

namespace kavro::signin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int MOST_REDIRECTS = 10;

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// One absolute address, cut into what WinHTTP takes.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query

  bool same_origin(const Target& other) const {
    return secure == other.secure && port == other.port &&
           std::equal(host.begin(), host.end(), other.host.begin(), other.host.end(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
  }
  std::wstring origin() const {
    return std::wstring(secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(port);
  }
};

std::optional<Target> crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  Target target;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment never goes to the host.
  if (auto hash = target.path.find(L'#'); hash != std::wstring::npos) target.path.erase(hash);
  if (target.path.empty()) target.path = L"/";
  return target;
}

bool starts_with_nocase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

// A Location value resolved against the address it came from.
std::wstring resolve(const Target& from, const std::wstring& location) {
  if (starts_with_nocase(location, L"http://") || starts_with_nocase(location, L"https://")) return location;
  if (location.starts_with(L"//")) return std::wstring(from.secure ? L"https:" : L"http:") + location;
  if (location.starts_with(L"/")) return from.origin() + location;
  std::wstring path = from.path.substr(0, from.path.find(L'?'));
  if (location.starts_with(L"?")) return from.origin() + path + location;
  return from.origin() + path.substr(0, path.rfind(L'/') + 1) + location;
}

std::optional<std::string> env_value(const wchar_t* lower, const wchar_t* upper) {
  for (const wchar_t* name : {lower, upper}) {
    if (auto value = wide_env(name); value && !value->empty()) return narrow_lossy(*value);
  }
  return std::nullopt;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// NO_PROXY as curl reads it: "*", or names that match the host or any name below it.
bool bypassed(std::string host, const std::string& no_proxy) {
  host = lower_ascii(host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = no_proxy.substr(start, end - start);
    start = end + 1;
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry == "*") return true;
    while (entry.starts_with('.')) entry.erase(0, 1);
    entry = lower_ascii(entry);
    if (entry.empty()) continue;
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
  }
  return false;
}

struct ProxyChoice {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy;
  std::wstring bypass;
};

// The proxy variables first, then the user's Internet Settings.
ProxyChoice choose_proxy(const Target& target) {
  std::optional<std::string> proxy =
      target.secure ? env_value(L"https_proxy", L"HTTPS_PROXY") : env_value(L"http_proxy", L"HTTP_PROXY");
  if (!proxy) proxy = env_value(L"all_proxy", L"ALL_PROXY");
  if (proxy) {
    auto no_proxy = env_value(L"no_proxy", L"NO_PROXY");
    if (no_proxy && bypassed(narrow_lossy(target.host), *no_proxy)) return {};
    std::wstring name = widen(*proxy);
    for (const wchar_t* scheme : {L"http://", L"https://"}) {
      if (starts_with_nocase(name, scheme)) name.erase(0, wcslen(scheme));
    }
    while (!name.empty() && name.back() == L'/') name.pop_back();
    return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, name, L""};
  }
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegGetValueW(HKEY_CURRENT_USER, key, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) !=
          ERROR_SUCCESS ||
      enabled == 0) {
    return {};
  }
  auto read_text = [&](const wchar_t* value) {
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::wstring();
    }
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
        ERROR_SUCCESS) {
      return std::wstring();
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
  };
  std::wstring server = read_text(L"ProxyServer");
  if (server.empty()) return {};
  return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, server, read_text(L"ProxyOverride")};
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7fffffff));
}

DWORD status_of(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

std::optional<std::wstring> location_of(HINTERNET request) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(),
                           &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  if (value.empty()) return std::nullopt;
  return value;
}

// Reads the body until its end or its deadline; false when it did not end in time.
bool read_body(HINTERNET request, Clock::time_point deadline, std::string& body) {
  char buffer[8192];
  for (;;) {
    DWORD timeout = static_cast<DWORD>(remaining_ms(deadline));
    if (timeout == 0) return false;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    DWORD got = 0;
    if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) return false;
    if (got == 0) return true;
    // A longer body is a bad reply: reading ends and the body counts as unread.
    if (got > MAX_REPLY_BODY - body.size()) return false;
    body.append(buffer, got);
  }
}

}  // namespace

Result<Reply, NetFailure> send(const HttpClient& client, const Request& request) {
  if (!request.authorization.empty() && !header_value_ok(request.authorization)) {
    return fail(NetFailure::Unavailable);
  }
  auto first = crack(widen(client.base + request.path));
  if (!first) return fail(NetFailure::Unavailable);

  const ProxyChoice proxy = choose_proxy(*first);
  const std::wstring agent = widen(client.user_agent);
  InternetHandle session(WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), proxy.access,
                                     proxy.proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.proxy.c_str(),
                                     proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(),
                                     0));
  if (!session.h) return fail(NetFailure::Unavailable);

  std::wstring headers = L"Accept: */*\r\nContent-Type: application/json\r\n";
  if (!request.authorization.empty()) headers += L"Authorization: " + widen(request.authorization) + L"\r\n";

  const auto deadline = Clock::now() + client.request_timeout;
  Target target = *first;
  std::wstring method = L"POST";
  bool with_body = true;
  for (int redirects = 0;; ++redirects) {
    const int left = remaining_ms(deadline);
    if (left == 0) return fail(NetFailure::Unavailable);
    InternetHandle connection(WinHttpConnect(session.h, target.host.c_str(), target.port, 0));
    if (!connection.h) return fail(NetFailure::Unavailable);
    InternetHandle http(WinHttpOpenRequest(connection.h, method.c_str(), target.path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!http.h) return fail(NetFailure::Unavailable);
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(http.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    const int connect_ms = std::min<int>(left, static_cast<int>(client.connect_timeout.count()));
    if (!WinHttpSetTimeouts(http.h, left, std::max(connect_ms, 1), left, left)) {
      return fail(NetFailure::Unavailable);
    }
    const DWORD length = with_body ? static_cast<DWORD>(request.body.size()) : 0;
    void* body = with_body && length ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA;
    if (!WinHttpSendRequest(http.h, headers.c_str(), static_cast<DWORD>(headers.size()), body, length, length,
                            0) ||
        !WinHttpReceiveResponse(http.h, nullptr) || Clock::now() > deadline) {
      return fail(NetFailure::Unavailable);
    }
    const DWORD status = status_of(http.h);
    if (status >= 300 && status < 400 && status != 304) {
      if (auto location = location_of(http.h)) {
        auto next = crack(resolve(target, *location));
        // Ten in a row at most, and never away from the web host's origin.
        if (redirects == MOST_REDIRECTS || !next || !next->same_origin(*first))
          return fail(NetFailure::Unavailable);
        // Redirected POSTs become GETs but for 307 and 308, as the Linux client does.
        if ((status == 301 || status == 302 || status == 303) && method == L"POST") {
          method = L"GET";
          with_body = false;
        }
        target = std::move(*next);
        continue;
      }
    }
    Reply reply{static_cast<long>(status), {}, true};
    if (request.read_body && status >= 200 && status < 300) {
      reply.body_read = read_body(http.h, Clock::now() + client.request_timeout, reply.body);
    }
    return reply;
  }
}

}  // namespace kavro::signin
