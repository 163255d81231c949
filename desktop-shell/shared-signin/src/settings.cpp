#include "shared_signin/settings.h"

#include <optional>

#include "base/result.h"

namespace kavro::signin {
namespace {

std::optional<SigninSettings>& stored() {
  static std::optional<SigninSettings> settings;
  return settings;
}

}  // namespace

void set_signin_settings(SigninSettings settings) { stored() = std::move(settings); }

const SigninSettings& signin_settings() {
  const auto& settings = stored();
  if (!settings) die("shared sign-in: used before its settings were set");
  return *settings;
}

}  // namespace kavro::signin
