// The one platform part of the web host calls: sending a request and receiving its reply.
#pragma once

#include <string>

#include "shared_signin/net.h"

namespace kavro::signin {

struct Request {
  std::string path;
  std::string body;
  std::string authorization;  // the whole header value, or empty
  bool read_body = true;      // false: the reply ends at its status and headers
};

// POSTs the JSON body to client.base + path with the client's settings. Fails with
// Unavailable when no final reply's status and headers arrived in time.
Result<Reply, NetFailure> send(const HttpClient& client, const Request& request);

}  // namespace kavro::signin
