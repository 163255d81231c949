/*
 * Reads single arguments of a page command out of its body, which may be one JSON value, a JSON
 * value with large texts beside it, or raw bytes. Each reader gets its key through look_up, which
 * hides these forms, then checks the type found and converts the value or fails. Failure reasons
 * are wrapped by framed, so that they name the key and the command. The optional readers take a
 * missing key and a JSON null alike as no value, while read_text refuses both.
 */
#include "command_kit/args.h"

#include "base/quote.h"
#include "base/unicode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <variant>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kavro {

// With IEEE floats, a double beyond the float range becomes infinite in read_optional_f32;
// otherwise that cast would be undefined.
static_assert(std::numeric_limits<float>::is_iec559);

namespace {

using webview::Json;

std::string framed(const CommandArgs& args, std::string_view key, const std::string& reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(args.command).append("`: ").append(reason);
  return text;
}

// For a JSON type the reader does not take; invalid_value is for a number of the right kind but
// out of range, such as -1 for a u64.
std::string invalid_type(const Json& found, std::string_view wanted) {
  return "invalid type: " + found_value_text(found) + ", expected " + std::string(wanted);
}

std::string invalid_value(const Json& found, std::string_view wanted) {
  return "invalid value: " + found_value_text(found) + ", expected " + std::string(wanted);
}

// What stands under `key`: nothing, a JSON value, or a large text kept apart from the
// JSON value (read as it is, without a copy). A bytes body has no keys.
struct Found {
  // At most one of the two members is set. Both empty means an absent key, whereas a JSON null
  // gives a pointer to a null value.
  const Json* value = nullptr;
  std::optional<std::string_view> text;

  // As a JSON value, for readers of other types: a text is copied into `holder` then.
  const Json* json(Json& holder) const {
    // For a text the pointer given is to holder, which must therefore outlive it.
    if (!text) return value;
    holder = std::string(*text);
    return &holder;
  }
};

Result<Found> look_up(const CommandArgs& args, std::string_view key) {
  if (std::holds_alternative<webview::Bytes>(args.body)) {
    std::string reason = "command ";
    reason.append(args.command)
        .append(" expected a value for key ")
        .append(key)
        .append(" but the IPC call used a bytes payload");
    return fail(framed(args, key, reason));
  }
  const Json* object = std::get_if<Json>(&args.body);
  if (const auto* split = std::get_if<webview::ArgsWithTexts>(&args.body)) {
    // The separate texts are searched first, so one of them hides an entry of the same name in
    // rest.
    for (const auto& [name, text] : split->texts)
      if (name == key) return Found{nullptr, text.bytes};
    object = &split->rest;
  }
  // An array, a number or another non-object has no keys: the key counts as absent, and only
  // read_text makes that a failure.
  if (!object->is_object()) return Found{};
  auto found = object->find(key);
  if (found == object->end()) return Found{};
  return Found{&*found, std::nullopt};
}

}  // namespace

// Negative zero keeps its sign and comes out as -0, and a whole number gets no point: 3.0 gives 3.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Shortest round-trip digits, then spread out without an exponent.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) die("plain_decimal: to_chars failed");
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // atoi accepts the plus sign in an exponent such as e+03; from_chars would reject it.
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  if (exponent >= 0) {
    // The point belongs after exponent + 1 digits: 1234.5 is 1.2345e+03, so four of the digits
    // 12345 stand before it. When the digits run out first, zeros fill the rest: 1e+21 gives a 1
    // and 21 zeros.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole).append(".").append(digits, whole);
    }
  } else {
    out += "0.";
    // 1.5e-04 has the digits 15 and exponent -4, so three zeros follow the point: 0.00015.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string found_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + plain_decimal(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote_text(value.get_ref<const std::string&>(), Quoting::Message);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

// The view given borrows from the body's text without a copy, so it must not be used after that
// text is gone.
Result<std::string_view> read_text(const CommandArgs& args, std::string_view key) {
  auto found = look_up(args, key);
  if (!found) return fail(std::move(found).error());
  if (found->text) return *found->text;
  const Json* value = found->value;
  if (value == nullptr) {
    std::string reason = "command ";
    reason.append(args.command).append(" missing required key ").append(key);
    return fail(framed(args, key, reason));
  }
  if (!value->is_string()) return fail(framed(args, key, invalid_type(*value, "a string")));
  return std::string_view(value->get_ref<const std::string&>());
}

Result<std::optional<std::string>> read_optional_text(const CommandArgs& args, std::string_view key) {
  auto found = look_up(args, key);
  if (!found) return fail(std::move(found).error());
  if (found->text) return std::optional<std::string>(std::string(*found->text));
  const Json* value = found->value;
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(framed(args, key, invalid_type(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::uint64_t>> read_optional_u64(const CommandArgs& args, std::string_view key) {
  auto found = look_up(args, key);
  if (!found) return fail(std::move(found).error());
  Json holder;
  const Json* value = found->json(holder);
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
  // Unsigned is asked first because is_number_integer is true for unsigned numbers too, and one
  // above the int64 range would turn negative when read as int64.
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < 0) return fail(framed(args, key, invalid_value(*value, "u64")));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  // A float is refused even when it is whole: 3.0 is reported as a floating point value, not
  // converted.
  return fail(framed(args, key, invalid_type(*value, "u64")));
}

Result<std::optional<float>> read_optional_f32(const CommandArgs& args, std::string_view key) {
  auto found = look_up(args, key);
  if (!found) return fail(std::move(found).error());
  Json holder;
  const Json* value = found->json(holder);
  if (value == nullptr || value->is_null()) return std::optional<float>();
  // Integers go straight to the nearest float; IEEE conversion makes a huge value infinite.
  if (value->is_number_unsigned())
    return std::optional<float>(static_cast<float>(value->get<std::uint64_t>()));
  if (value->is_number_integer()) return std::optional<float>(static_cast<float>(value->get<std::int64_t>()));
  // Rounds to the nearest float, so 0.1 changes slightly and 1e300 becomes infinite without a
  // failure.
  if (value->is_number_float()) return std::optional<float>(static_cast<float>(value->get<double>()));
  return fail(framed(args, key, invalid_type(*value, "f32")));
}

Result<std::optional<double>> read_optional_f64(const CommandArgs& args, std::string_view key) {
  auto found = look_up(args, key);
  if (!found) return fail(std::move(found).error());
  Json holder;
  const Json* value = found->json(holder);
  if (value == nullptr || value->is_null()) return std::optional<double>();
  // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (value->is_number_unsigned())
    return std::optional<double>(static_cast<double>(value->get<std::uint64_t>()));
  if (value->is_number_integer())
    return std::optional<double>(static_cast<double>(value->get<std::int64_t>()));
  if (value->is_number_float()) return std::optional<double>(value->get<double>());
  return fail(framed(args, key, invalid_type(*value, "f64")));
}

}  // namespace kavro
