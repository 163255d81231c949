// The page commands that act on windows and processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "command_kit/args.h"
#include "weburl/weburl.h"
#include "webview/webview.h"

namespace kavro {

struct WindowCtlArgs {
  std::string op;
  std::optional<double> width;
  std::optional<double> height;
};
struct OpenWindowArgs {
  std::string url;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> label;
  std::optional<std::string> title;
};
struct OpenAppWindowArgs {
  std::string url;
};
Result<WindowCtlArgs> read_window_ctl_args(const CommandArgs& args);
Result<OpenWindowArgs> read_open_window_args(const CommandArgs& args);
Result<OpenAppWindowArgs> read_open_app_window_args(const CommandArgs& args);

// `given` (or `fallback`) limited to min..max, both ends included.
double limit_size(std::optional<double> given, double fallback, double min, double max);

// Keeps ASCII letters, digits, '-' and '_', at most 48 of them; "kavro-game" when none.
std::string filter_label(const std::optional<std::string>& label);

// The title itself when given (an empty one too), else "کاورو".
std::string default_window_title(const std::optional<std::string>& title);

// Each command's failure texts for the address check.
struct AddressTexts {
  std::string_view no_panel_address;
  std::string_view bad_address;
  std::string_view foreign_host;
};
inline constexpr AddressTexts OPEN_WINDOW_TEXTS = {"kavro_open_window: no panel address",
                                                   "kavro_open_window: bad address",
                                                   "kavro_open_window: foreign host refused"};
inline constexpr AddressTexts OPEN_APP_WINDOW_TEXTS = {"kavro_open_app_window: no panel address",
                                                       "bad address", "foreign host refused"};

struct CheckedAddress {
  weburl::Url url;    // the page's address, parsed
  weburl::Url start;  // START_ADDRESS, parsed
};
// Accepts only an absolute https address on the host of START_ADDRESS.
Result<CheckedAddress> check_panel_address(std::string_view url, const AddressTexts& texts);

// The settings of a further panel window for an accepted address.
webview::WindowSettings panel_window_settings(const CheckedAddress& address, const OpenWindowArgs& args);

// The command bodies.
Status<> window_ctl(const webview::Window& window, const WindowCtlArgs& args);
Status<> open_window(const webview::App& app, const OpenWindowArgs& args);
Status<> open_app_window(const OpenAppWindowArgs& args);
Status<> app_ready(const webview::Invoke& invoke);
Status<> gate_open(const webview::Invoke& invoke);

}  // namespace kavro
