// The reference of the hand-off benchmark: the start-up hand-off's own work done plainly,
// with no shell around it. The record is read from the credential store, the refresh and
// ticket requests go to the web host on one connection of one curl handle, and the record
// with its new refresh token is written back before the ticket request, as the hand-off
// does. Prints the milliseconds from before the store read to after the ticket reply.
//
//   bench_handoff_curl BASE     (BASE: the web host, e.g. https://app.kavro.io)
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "shared_signin/record.h"
#include "shared_signin/settings.h"
#include "shared_signin/vault.h"

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// POSTs `body` as JSON on the handle's connection; the reply's JSON, or null.
nlohmann::json post(CURL* curl, const std::string& url, const std::string& body, const std::string& bearer) {
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!bearer.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status != 200) return nullptr;
  return nlohmann::json::parse(reply, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_handoff_curl BASE\n");
    return 64;
  }
  const std::string base = argv[1];
  kavro::signin::set_signin_settings(kavro::build_signin_settings());
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  const auto ids = kavro::signin::vault_ids();
  const auto& vault = kavro::signin::system_vault();

  const auto started = std::chrono::steady_clock::now();
  auto stored = vault.read(ids.service, ids.account);
  if (!stored || !*stored) {
    std::fprintf(stderr, "bench_handoff_curl: no record stored\n");
    return 1;
  }
  nlohmann::json record = nlohmann::json::parse((*stored)->view(), nullptr, false);
  nlohmann::json refreshed =
      post(curl, base + "/api/auth/refresh",
           nlohmann::json{{"refreshToken", record.value("refresh_token", "")}}.dump(), "");
  if (!refreshed.is_object()) return 1;
  record["refresh_token"] = refreshed.value("refreshToken", "");
  if (!vault.write(ids.service, ids.account, record.dump())) return 1;
  nlohmann::json ticket =
      post(curl, base + "/api/sso/ticket", R"({"panel":"zerv-desktop"})", refreshed.value("token", ""));
  if (!ticket.is_object()) return 1;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  long connections = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connections);
  std::printf("{\"ms\": %.3f, \"new_connections_last_request\": %ld}\n", ms, connections);
  curl_easy_cleanup(curl);
  return 0;
}
