// The access table in the form the layer checks every page command against: patterns
// read once, not on every call.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "webview/webview.h"

namespace webview {

struct HostPattern {
  std::string host;         // serialised host
  bool subdomains = false;  // "*.host": any host below it, not the host itself
};

class AccessCheck {
 public:
  explicit AccessCheck(const AccessTable& table);

  bool command_and_label_allowed(const std::string& command, const std::string& label) const;
  // Whether a page at `address` is in one of the table's page contexts.
  bool address_admitted(const std::string& address) const;

 private:
  std::set<std::string> commands_;
  std::vector<std::string> globs_;
  bool allow_local_;
  std::vector<HostPattern> hosts_;
};

}  // namespace webview
