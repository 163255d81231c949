/*
 * Prefixes the fixed start-up script with assignments to page globals, each value quoted for
 * script, so the globals are set before that script runs.
 */
#include "scripts/page_script.h"

#include "base/quote.h"

namespace kavro {

std::string panel_window_script(std::string_view panel_url) {
  std::string script = "window.__KV_PANEL_URL=" + quote_text(panel_url, Quoting::Script) + ";\n";
  script += PAGE_STARTUP_SCRIPT;
  return script;
}

std::string main_window_script(std::string_view start_address, const std::optional<std::string>& boot_lang) {
  std::string script = "window.__KV_PANEL_URL=" + quote_text(start_address, Quoting::Script) + ";\n";
  // Without a boot language the global is still set, to an empty string.
  script += "window.__KV_BOOT_LANG=" + quote_text(boot_lang.value_or(""), Quoting::Script) + ";\n";
  script += PAGE_STARTUP_SCRIPT;
  return script;
}

}  // namespace kavro
