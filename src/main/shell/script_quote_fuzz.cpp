// libFuzzer target: the page-global quoting and the offline page's start address. A
// JavaScript engine (JavaScriptCore, in process) runs the page-globals prefix and the
// offline page's script element, cut out of the page as an HTML parser ends it, and must
// read back exactly the input (ill-formed UTF-8 as U+FFFD); the title reads back from the
// page's title element.
#include <jsc/jsc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "scripts/page_script.h"
#include "shell/offline_page.h"

namespace {

JSCContext* g_context = nullptr;

[[noreturn]] void fault(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Runs `code`, then gives the UTF-8 of the global `name` (NULs included).
std::string run_and_read(const std::string& code, const char* name) {
  JSCValue* result = jsc_context_evaluate(g_context, code.data(), static_cast<gssize>(code.size()));
  if (JSCException* exception = jsc_context_get_exception(g_context)) {
    const std::string message = jsc_exception_get_message(exception);
    jsc_context_clear_exception(g_context);
    g_object_unref(result);
    fault(("the script throws: " + message).c_str(), code);
  }
  g_object_unref(result);
  JSCValue* value = jsc_context_get_value(g_context, name);
  if (!jsc_value_is_string(value)) fault("the global is no string", name);
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  g_object_unref(value);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unescape_html(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool matched = false;
    for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += std::string_view(entity).size() - 1;
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i];
  }
  return out;
}

void check_page_globals(std::string_view input, const std::string& expected) {
  const std::string input_text(input);
  const std::string main = kavro::main_window_script(input, input_text);
  const std::string panel = kavro::panel_window_script(input);
  for (const std::string* script : {&main, &panel}) {
    if (!std::string_view(*script).ends_with(kavro::PAGE_STARTUP_SCRIPT))
      fault("no start-up script at the end", *script);
  }
  // The prefix alone: the fixed script needs a page around it.
  const std::string main_prefix = main.substr(0, main.size() - kavro::PAGE_STARTUP_SCRIPT.size());
  const std::string panel_prefix = panel.substr(0, panel.size() - kavro::PAGE_STARTUP_SCRIPT.size());
  if (run_and_read("var window=globalThis;\n" + main_prefix, "__KV_PANEL_URL") != expected)
    fault("__KV_PANEL_URL does not read back", main_prefix);
  if (run_and_read("var window=globalThis;\n" + main_prefix, "__KV_BOOT_LANG") != expected)
    fault("__KV_BOOT_LANG does not read back", main_prefix);
  if (run_and_read("var window=globalThis;\n" + panel_prefix, "__KV_PANEL_URL") != expected)
    fault("a panel window's __KV_PANEL_URL does not read back", panel_prefix);
}

void check_offline_page(std::string_view input, const std::string& expected) {
  const std::string literal = kavro::script_json_string(input);
  if (literal.find('<') != std::string::npos) fault("a '<' in the script literal", literal);

  const std::string page = kavro::offline_page_html(input, 0, input);
  const std::string lower = lower_ascii(page);
  // As an HTML parser reads it: the script element's text ends at the first "</script".
  const std::size_t open = lower.find("<script>");
  if (open == std::string::npos) fault("no script element", page);
  const std::size_t body = open + std::string_view("<script>").size();
  const std::size_t close = lower.find("</script", body);
  if (close == std::string::npos) fault("the script element never ends", page);
  const std::string script = page.substr(body, close - body);
  const std::string stubs =
      "var location={replace:function(){}};var document={getElementById:function(){return {};}};"
      "var setInterval=function(){};\n";
  if (run_and_read(stubs + script, "U") != expected) fault("U does not read back", script);
  if (lower.find("<script", body) != std::string::npos && lower.find("<script", body) < close)
    fault("a second script element", page);

  // The title element holds the escaped title and nothing ends it early.
  const std::size_t title_open = lower.find("<title>");
  const std::size_t title_body = title_open + std::string_view("<title>").size();
  const std::size_t title_close = lower.find("</title", title_body);
  if (title_open == std::string::npos || title_close == std::string::npos) fault("no title element", page);
  const std::string_view title = std::string_view(page).substr(title_body, title_close - title_body);
  if (title.find('<') != std::string_view::npos) fault("a '<' in the title element", title);
  if (unescape_html(title) != input) fault("the title does not read back", title);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_context = jsc_context_new();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // JavaScriptCore keeps what it compiled of every distinct script: a fresh engine now and
  // then keeps the run's memory bounded.
  static int runs = 0;
  if (++runs % 2000 == 0) {
    g_object_unref(g_context);
    g_context = jsc_context_new();
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string expected = kavro::lossy_utf8(input);
  check_page_globals(input, expected);
  check_offline_page(input, expected);
  return 0;
}
