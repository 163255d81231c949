#include "shell/setup.h"

#include <memory>
#include <system_error>
#include <thread>

#include "command_kit/start_address.h"
#include "commands/update_slot.h"
#include "scripts/page_script.h"
#include "shared_signin/dir.h"
#include "shell/offline_page.h"
#include "shell/window_title.h"
#include "signin/startup.h"
#include "signin/watcher.h"
#include "weburl/weburl.h"

namespace kavro {
namespace {

// Watching for a sign-out made elsewhere, only when shared sign-in is on: the focus check
// first, then the watcher thread, each with its own copies of the window handle and
// `start_address`.
void start_signout_watching(const webview::Window& main_window, const std::string& start_address) {
  if (!signin::shared_signin_enabled()) return;
  (void)main_window.on_event([main_window, start_address](const webview::WindowEvent& event) {
    on_window_focus_check(main_window, start_address, event);
  });
  try {
    std::thread(signout_watch_loop, main_window, start_address).detach();
  } catch (const std::system_error&) {
    die("failed to spawn thread");
  }
}

}  // namespace

std::variant<std::string, webview::Asset> window_address_for(const std::string& launch_address) {
  if (!begins_with_http(launch_address)) return webview::Asset{"index.html"};
  std::optional<weburl::Url> url = weburl::parse(launch_address);
  if (!url) die("invalid start address");
  return url->href();
}

BootLangConfig boot_lang_config(const webview::Identity& identity) {
  // This package configures no publisher name.
  return {
      .product_name = identity.product_name, .publisher = std::nullopt, .identifier = identity.identifier};
}

webview::Status setup_app(webview::App& app, const std::string& title, const std::string& start_address) {
  (void)app.manage(std::make_shared<UpdateSlot>());  // an earlier slot stays

  const std::string launch_address = start_shared_session(start_address);
  std::variant<std::string, webview::Asset> address = window_address_for(launch_address);
  const std::optional<std::string> boot_lang =
      read_boot_lang(boot_lang_config(app.context().identity), run_reg_program);

  webview::WindowSettings settings;
  settings.label = "main";
  settings.address = std::move(address);
  settings.title = title;
  settings.width = 1280;
  settings.height = 800;
  settings.min_width = 480;
  settings.min_height = 360;
  settings.maximized = true;
  settings.visible = true;
  settings.startup_script = main_window_script(start_address, boot_lang);
  Result<webview::Window> main_window = app.build_window(settings);
  if (!main_window) return fail(std::move(main_window).error());

  if (begins_with_http(start_address)) {
    // Installed before setup returns, so the first navigation's outcome finds it; a
    // webview that cannot be reached goes without it.
    (void)app.with_native_webview(*main_window,
                                  [title = window_title(), start_address](webview::NativeWebview* native) {
                                    install_offline_page(native, title, start_address);
                                  });
  }

  start_signout_watching(*main_window, start_address);
  return ok();
}

}  // namespace kavro
