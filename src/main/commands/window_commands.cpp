/*
 * Reads the arguments of the window commands and carries the commands out. Each reader turns raw
 * arguments into a typed struct and stops at the first one that does not fit; the command
 * functions work from that struct. Both opening commands pass their url through
 * check_panel_address before anything is built or started: one then opens a window in this
 * process, the other starts the program's own executable again. Sizes and labels are bent into
 * range by shared helpers, while a bad address is an error.
 */
#include "commands/window_commands.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/io_error.h"
#include "base/process.h"
#include "command_kit/own_page.h"
#include "command_kit/start_address.h"
#include "commands/own_executable.h"
#include "scripts/page_script.h"

namespace kavro {

namespace {

constexpr double DEFAULT_WIDTH = 1280;
constexpr double DEFAULT_HEIGHT = 800;
constexpr std::size_t LONGEST_LABEL = 48;
constexpr std::string_view DEFAULT_LABEL = "kavro-game";
constexpr std::string_view DEFAULT_TITLE = "\u06A9\u0627\u0648\u0631\u0648";  // کاورو

Status<> to_status(webview::Status status) {
  if (!status) return fail(std::move(status).error());
  return ok();
}

}  // namespace

// All three arguments are read whatever the op is, so a "close" with a width that is not a number
// fails as well. When several are bad, the order op, width, height decides which error is
// reported.
Result<WindowCtlArgs> read_window_ctl_args(const CommandArgs& args) {
  auto op = read_text(args, "op");
  if (!op) return fail(std::move(op).error());
  auto width = read_optional_f64(args, "width");
  if (!width) return fail(std::move(width).error());
  auto height = read_optional_f64(args, "height");
  if (!height) return fail(std::move(height).error());
  return WindowCtlArgs{std::string(*op), *width, *height};
}

Result<OpenWindowArgs> read_open_window_args(const CommandArgs& args) {
  auto url = read_text(args, "url");
  if (!url) return fail(std::move(url).error());
  auto width = read_optional_f64(args, "width");
  if (!width) return fail(std::move(width).error());
  auto height = read_optional_f64(args, "height");
  if (!height) return fail(std::move(height).error());
  auto label = read_optional_text(args, "label");
  if (!label) return fail(std::move(label).error());
  auto title = read_optional_text(args, "title");
  if (!title) return fail(std::move(title).error());
  return OpenWindowArgs{std::string(*url), *width, *height, std::move(*label), std::move(*title)};
}

Result<OpenAppWindowArgs> read_open_app_window_args(const CommandArgs& args) {
  auto url = read_text(args, "url");
  if (!url) return fail(std::move(url).error());
  return OpenAppWindowArgs{std::string(*url)};
}

// An absent size takes the fallback, which is clamped too. A given 100 with a minimum of 320
// becomes 320; zero and negative sizes also rise to the minimum.
double limit_size(std::optional<double> given, double fallback, double min, double max) {
  return std::clamp(given.value_or(fallback), min, max);
}

std::string filter_label(const std::optional<std::string>& label) {
  std::string kept;
  for (char c : label.value_or(std::string(DEFAULT_LABEL))) {
    // The limit counts kept characters, so dropped ones do not use it up.
    if (kept.size() == LONGEST_LABEL) break;
    // The bytes of a non-ASCII letter fall in none of these ranges and are dropped one by one:
    // "game 7!" becomes "game7".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      kept += c;
    }
  }
  return kept.empty() ? std::string(DEFAULT_LABEL) : kept;
}

// Only an absent title takes the default; an empty one stays empty.
std::string default_window_title(const std::optional<std::string>& title) {
  return title ? *title : std::string(DEFAULT_TITLE);
}

Result<CheckedAddress> check_panel_address(std::string_view url, const AddressTexts& texts) {
  // Without a parsed start address there is no host to compare with, so this comes before the url
  // is looked at. The result carries the start address along for the startup script.
  const std::optional<weburl::Url>& start = parsed_start_address();
  if (!start) return fail(std::string(texts.no_panel_address));
  auto parsed = weburl::parse(url);
  if (!parsed) return fail(std::string(texts.bad_address));
  if (!on_start_host(*parsed)) return fail(std::string(texts.foreign_host));
  return CheckedAddress{std::move(*parsed), *start};
}

webview::WindowSettings panel_window_settings(const CheckedAddress& address, const OpenWindowArgs& args) {
  webview::WindowSettings settings;
  settings.label = filter_label(args.label);
  // The window gets the parsed form of the address that passed the check; args.url is not read
  // here.
  settings.address = address.url.href();
  settings.title = default_window_title(args.title);
  settings.width = limit_size(args.width, DEFAULT_WIDTH, 480, 7680);
  settings.height = limit_size(args.height, DEFAULT_HEIGHT, 360, 4320);
  settings.maximized = false;
  settings.visible = true;
  settings.focused = true;
  settings.startup_script = panel_window_script(address.start.href());
  return settings;
}

Status<> window_ctl(const webview::Window& window, const WindowCtlArgs& args) {
  const std::string& op = args.op;
  if (op == "size") {
    // Fullscreen and maximized states are left before the size is set, and centering follows it
    // because it depends on the new size. Only set_inner_size decides the result; the other three
    // are best effort.
    const double width = limit_size(args.width, DEFAULT_WIDTH, 320, 7680);
    const double height = limit_size(args.height, DEFAULT_HEIGHT, 240, 4320);
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    auto sized = window.set_inner_size(width, height);
    if (!sized) return fail(std::move(sized).error());
    (void)window.center();
    return ok();
  }
  if (op == "close") return to_status(window.close());
  if (op == "front") {
    (void)window.show();
    return to_status(window.focus());
  }
  if (op == "framed") return to_status(window.set_decorations(true));
  if (op == "frameless") return to_status(window.set_decorations(false));
  if (op == "maximize") return to_status(window.maximize());
  if (op == "fullscreen") return to_status(window.set_fullscreen(true));
  // Ops match exactly, case included, and nothing on the window has changed when this is reached.
  return fail("kavro_window_ctl: unknown op");
}

Status<> open_window(const webview::App& app, const OpenWindowArgs& args) {
  auto address = check_panel_address(args.url, OPEN_WINDOW_TEXTS);
  if (!address) return fail(std::move(address).error());
  // The same filter names the window in its settings, so "game 1" and "game1" both find the window
  // "game1".
  const std::string label = filter_label(args.label);
  // A window already open under this label is only brought forward: it keeps its page, title and
  // size. The url was still checked first, so a foreign one fails even then.
  if (auto existing = app.window(label)) {
    (void)existing->show();
    (void)existing->focus();
    return ok();
  }
  auto built = app.build_window(panel_window_settings(*address, args));
  if (!built) return fail(std::move(built).error());
  (void)built->focus();
  return ok();
}

Status<> open_app_window(const OpenAppWindowArgs& args) {
  auto address = check_panel_address(args.url, OPEN_APP_WINDOW_TEXTS);
  if (!address) return fail(std::move(address).error());
  auto executable = own_executable();
  if (!executable) return fail(std::move(executable).error());
  // Success means that the process started, not that its window appeared. The checked address is
  // the one argument passed on.
  return start_detached(*executable, {address->url.href()}, ChildOutput::Inherit);
}

Status<> app_ready(const webview::Invoke& invoke) {
  if (!is_own_page(invoke)) return fail("ready: not the application's own page");
  return ok();
}

Status<> gate_open(const webview::Invoke& invoke) {
  if (!is_own_page(invoke)) return fail("gate: not the application's own page");
  return to_status(invoke.webview.show());
}

}  // namespace kavro
