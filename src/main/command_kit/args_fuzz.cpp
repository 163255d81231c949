// libFuzzer target: the page-command argument readers. The input is a JSON text; its value
// is offered under the key "k" (and as the whole argument value), and every reader's answer
// is checked against the value's type: the exact failure text, a found string that reads
// back as itself, and a found decimal that reads back bit for bit as the same double.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "command_kit/args.h"

namespace {

using webview::Json;

constexpr std::string_view COMMAND = "fuzz_cmd";
constexpr std::string_view KEY = "k";

[[noreturn]] void fault(const char* what, std::string_view got, std::string_view expected = {}) {
  std::fprintf(stderr, "%s\n  got:      %.*s\n  expected: %.*s\n", what, static_cast<int>(got.size()),
               got.data(), static_cast<int>(expected.size()), expected.data());
  std::abort();
}

// Undoes the found string's quoting: \0 \t \r \n \\ \" and \u{hex}; nothing else escapes.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const auto c = static_cast<unsigned char>(q[i]);
    if (c < 0x20 || c == 0x7F || c == '"') return std::nullopt;  // would have been escaped
    if (c != '\\') {
      out += q[i];
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    switch (q[i]) {
      case '0': out += '\0'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'u': {
        const std::size_t close = q.find('}', i);
        if (i + 1 >= q.size() || q[i + 1] != '{' || close == std::string_view::npos) return std::nullopt;
        const std::string hex(q.substr(i + 2, close - i - 2));
        if (hex.empty() || hex.size() > 6 || hex.find_first_not_of("0123456789abcdef") != std::string::npos ||
            (hex.size() > 1 && hex[0] == '0')) {
          return std::nullopt;
        }
        const auto cp = static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        if (cp >= 0xD800 && cp < 0xE000) return std::nullopt;
        if (cp < 0x80)
          out += static_cast<char>(cp);
        else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// Significant digits of the shortest %e form that reads back as `value`.
int shortest_digits(double value) {
  for (int precision = 1; precision <= 17; ++precision) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    if (std::strtod(buffer, nullptr) == value) return precision;
  }
  return 17;
}

// A plain decimal (no exponent) that reads back bit for bit and has no more digits than
// needed.
void check_decimal(std::string_view text, double value) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t point = text.find('.');
  bool shape = i < text.size() && text.find_first_not_of("0123456789.", i) == std::string_view::npos &&
               (point == std::string_view::npos || (point > i && point + 1 < text.size() &&
                                                    text.find('.', point + 1) == std::string_view::npos));
  if (!shape) fault("found decimal is not a plain decimal", text);
  const std::string copy(text);
  const double back = std::strtod(copy.c_str(), nullptr);
  if (std::memcmp(&back, &value, sizeof value) != 0) {
    char exact[64];
    std::snprintf(exact, sizeof exact, "%.17g", value);
    fault("found decimal does not read back bit-exact", text, exact);
  }
  std::string digits;
  for (char c : text.substr(i)) {
    if (c != '.') digits += c;
  }
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // Zeros before the point of a large number are place holders, not digits read.
  const auto last = digits.find_last_not_of('0');
  digits = digits.substr(0, last + 1);
  if (static_cast<int>(digits.size()) > shortest_digits(value))
    fault("found decimal has more digits than needed", text);
}

// The expected "found" part of a reason; strings and decimals are checked, not rebuilt.
void check_found(const Json& value, std::string_view found) {
  switch (value.type()) {
    case Json::value_t::null:
      if (found != "null") fault("found null", found, "null");
      return;
    case Json::value_t::boolean: {
      const std::string want = value.get<bool>() ? "boolean `true`" : "boolean `false`";
      if (found != want) fault("found boolean", found, want);
      return;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      const std::string want = "integer `" + value.dump() + "`";
      if (found != want) fault("found integer", found, want);
      return;
    }
    case Json::value_t::number_float: {
      constexpr std::string_view head = "floating point `";
      if (!found.starts_with(head) || !found.ends_with('`')) fault("found float", found);
      check_decimal(found.substr(head.size(), found.size() - head.size() - 1), value.get<double>());
      return;
    }
    case Json::value_t::string: {
      constexpr std::string_view head = "string ";
      if (!found.starts_with(head)) fault("found string", found);
      const auto back = unquote(found.substr(head.size()));
      if (!back || *back != value.get_ref<const std::string&>())
        fault("found string does not read back", found, value.get_ref<const std::string&>());
      return;
    }
    case Json::value_t::array:
      if (found != "sequence") fault("found array", found, "sequence");
      return;
    case Json::value_t::object:
      if (found != "map") fault("found object", found, "map");
      return;
    default: fault("a JSON value of no JSON type", found);
  }
}

std::string frame(std::string_view reason) {
  return "invalid args `" + std::string(KEY) + "` for command `" + std::string(COMMAND) +
         "`: " + std::string(reason);
}

// `text` must be the frame around "invalid type: FOUND, expected WANTED" (or value).
void check_failure(const std::string& text, const char* kind, const Json& value, std::string_view wanted) {
  const std::string head = frame(std::string(kind) + ": ");
  const std::string tail = ", expected " + std::string(wanted);
  if (!text.starts_with(head) || !text.ends_with(tail) || text.size() < head.size() + tail.size())
    fault("failure text", text, head + "..." + tail);
  check_found(value, std::string_view(text).substr(head.size(), text.size() - head.size() - tail.size()));
}

template <class T>
void expect_value(const kavro::Result<std::optional<T>>& got, std::optional<T> want, const char* reader) {
  if (!got) fault(reader, got.error(), "a value");
  if (got->has_value() != want.has_value() || (want && std::memcmp(&**got, &*want, sizeof(T)) != 0)) {
    fault(reader, "a different value");
  }
}

// Every reader on one body, whose value under KEY is `value` (null pointer: absent).
void check_readers(const webview::InvokeBody& body, const Json* value) {
  const kavro::CommandArgs args{COMMAND, body};

  const auto text = kavro::read_text(args, KEY);
  if (value == nullptr) {
    const std::string want =
        frame("command " + std::string(COMMAND) + " missing required key " + std::string(KEY));
    if (text || text.error() != want) fault("read_text of an absent key", text ? *text : text.error(), want);
  } else if (value->is_string()) {
    if (!text || *text != value->get_ref<const std::string&>())
      fault("read_text of a string", text ? *text : text.error());
  } else {
    if (text) fault("read_text took a non-string", *text);
    check_failure(text.error(), "invalid type", *value, "a string");
  }

  const bool absent = value == nullptr || value->is_null();
  const auto optional_text = kavro::read_optional_text(args, KEY);
  if (absent || value->is_string()) {
    if (!optional_text) fault("read_optional_text", optional_text.error());
    if (absent != !optional_text->has_value() ||
        (!absent && **optional_text != value->get_ref<const std::string&>())) {
      fault("read_optional_text", "a different value");
    }
  } else {
    if (optional_text) fault("read_optional_text took a non-string", "a value");
    check_failure(optional_text.error(), "invalid type", *value, "a string");
  }

  const auto u64 = kavro::read_optional_u64(args, KEY);
  if (absent) {
    expect_value<std::uint64_t>(u64, std::nullopt, "read_optional_u64 of nothing");
  } else if (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    expect_value<std::uint64_t>(u64, value->get<std::uint64_t>(), "read_optional_u64");
  } else if (value->is_number_integer()) {
    if (u64) fault("read_optional_u64 took a negative integer", "a value");
    check_failure(u64.error(), "invalid value", *value, "u64");
  } else {
    if (u64) fault("read_optional_u64 took a non-integer", "a value");
    check_failure(u64.error(), "invalid type", *value, "u64");
  }

  const auto f32 = kavro::read_optional_f32(args, KEY);
  const auto f64 = kavro::read_optional_f64(args, KEY);
  if (absent) {
    expect_value<float>(f32, std::nullopt, "read_optional_f32 of nothing");
    expect_value<double>(f64, std::nullopt, "read_optional_f64 of nothing");
  } else if (value->is_number()) {
    // The nearest double of the number, and the nearest float of that.
    double exact;
    float single;
    if (value->is_number_unsigned()) {
      exact = static_cast<double>(value->get<std::uint64_t>());
      single = static_cast<float>(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
      exact = static_cast<double>(value->get<std::int64_t>());
      single = static_cast<float>(value->get<std::int64_t>());
    } else {
      exact = value->get<double>();
      single = static_cast<float>(exact);
    }
    expect_value<float>(f32, single, "read_optional_f32");
    expect_value<double>(f64, exact, "read_optional_f64");
  } else {
    if (f32 || f64) fault("a float reader took a non-number", "a value");
    check_failure(f32.error(), "invalid type", *value, "f32");
    check_failure(f64.error(), "invalid type", *value, "f64");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Json value = Json::parse(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (value.is_discarded()) return 0;

  // The value under the key.
  check_readers(webview::InvokeBody{Json{{std::string(KEY), value}}}, &value);
  // The value as the whole argument: an object is looked up, anything else has no keys.
  const webview::InvokeBody whole{value};
  const Json* under_key = nullptr;
  if (value.is_object() && value.contains(std::string(KEY))) under_key = &value.at(std::string(KEY));
  check_readers(whole, under_key);

  // Large texts kept apart from the JSON value read as the same values: the value as such
  // a text, or the value beside one.
  if (value.is_string()) {
    const webview::Text apart{nullptr, value.get_ref<const std::string&>()};
    check_readers(webview::InvokeBody{webview::ArgsWithTexts{Json::object(), {{std::string(KEY), apart}}}},
                  &value);
  }
  const webview::Text beside{nullptr, "beside"};
  check_readers(
      webview::InvokeBody{webview::ArgsWithTexts{Json{{std::string(KEY), value}}, {{"other", beside}}}},
      &value);

  // A bytes body fails every reader with the same reason.
  const webview::InvokeBody bytes{webview::Bytes{{data, data + size}}};
  const std::string want = frame("command " + std::string(COMMAND) + " expected a value for key " +
                                 std::string(KEY) + " but the IPC call used a bytes payload");
  const auto text = kavro::read_text({COMMAND, bytes}, KEY);
  const auto f64 = kavro::read_optional_f64({COMMAND, bytes}, KEY);
  if (text || text.error() != want || f64 || f64.error() != want)
    fault("bytes body", text ? *text : text.error(), want);
  return 0;
}
