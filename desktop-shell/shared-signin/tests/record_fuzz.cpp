// libFuzzer target: the stored-record reader against a reader written for this test from
// the JSON grammar (RFC 8259) and the record's acceptance rules. It shares nothing with the
// product's JSON library, whose lexer has its own ideas (a byte-order mark, a NUL byte).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shared_signin/record.h"

namespace {

using kavro::signin::SharedRecord;

// One field's value as the record rules see it.
struct Scalar {
  // The record can use only Integer and String. OtherNumber keeps 1.0 and 1e0 apart from 1, since
  // the record rules refuse them even where the value is whole.
  enum Kind { Integer, OtherNumber, String, Other } kind = Other;
  // When this is false, integer keeps its 0 and means nothing, so the setters check this flag
  // first.
  bool integer_in_range = false;  // an integer within the signed 64-bit range
  std::int64_t integer = 0;
  std::string text;  // a string's decoded bytes; a lone surrogate is written as WTF-8
};

// A recursive-descent parser with one cursor, i_, shared by its methods. They return false or
// nullopt at the first error and leave the cursor where it stopped, so callers must give up as
// well. A Reader serves one record() call, and the text must outlive it because only a view is
// kept.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Accepts the record as an object with named members or as an array in fixed order. Grammar and
  // field types are checked on the way; the version, the id and the token rules are applied at the
  // end.
  std::optional<SharedRecord> record() {
    skip_space();
    std::optional<SharedRecord> result;
    if (peek() == '{') {
      result = object();
    } else if (peek() == '[') {
      result = array();
    } else {
      return std::nullopt;
    }
    if (!result) return std::nullopt;
    skip_space();
    // The whole text must be used up, so a second value, a comment or a NUL byte after the record
    // is refused here.
    if (i_ != s_.size()) return std::nullopt;
    if (result->v != 1 || !kavro::signin::user_id_ok(result->user_id) ||
        !kavro::signin::refresh_token_ok(result->refresh_token)) {
      return std::nullopt;
    }
    return result;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool broken_ = false;

  // Gives -1 at the end of the text. The cast keeps byte 0xFF at 255; as a signed char it would
  // also be -1 and look like the end.
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  bool eat(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++i_;
  }

  static bool set_v(SharedRecord& r, const Scalar& value) {
    // The range is checked before the narrowing cast: 257 would otherwise become 1 and pass as the
    // supported version.
    if (value.kind != Scalar::Integer || !value.integer_in_range || value.integer < 0 ||
        value.integer > 255) {
      return false;
    }
    r.v = static_cast<std::uint8_t>(value.integer);
    return true;
  }
  static bool set_updated_at(SharedRecord& r, const Scalar& value) {
    if (value.kind != Scalar::Integer || !value.integer_in_range) return false;
    r.updated_at = value.integer;
    return true;
  }
  // A template because the id and the token have different types, and both can be assigned from a
  // string.
  template <class Text>
  static bool set_text(Text& field, const Scalar& value) {
    if (value.kind != Scalar::String) return false;
    field = value.text;
    return true;
  }
  // The field numbers are also the positions in the array form: 0 v, 1 user_id, 2 refresh_token, 3
  // updated_at. Both callers keep the number within 0 to 3, so default stands for 3.
  static bool set_field(SharedRecord& r, int field, const Scalar& value) {
    switch (field) {
      case 0: return set_v(r, value);
      case 1: return set_text(r.user_id, value);
      case 2: return set_text(r.refresh_token, value);
      default: return set_updated_at(r, value);
    }
  }

  // Members may come in any order. An unknown one needs only a valid name and value and may be
  // repeated; a known one must have the right type and appear once.
  std::optional<SharedRecord> object() {
    ++i_;  // '{'
    SharedRecord r;
    r.v = 0;
    bool seen[4] = {};
    skip_space();
    if (!eat('}')) {
      for (;;) {
        skip_space();
        std::string name;
        // Reached again after a comma, so a trailing comma as in {"v":1,} fails for want of a
        // name.
        if (peek() != '"' || !string(name)) return std::nullopt;
        skip_space();
        if (!eat(':')) return std::nullopt;
        skip_space();
        int field = -1;
        if (name == "v")
          field = 0;
        else if (name == "user_id")
          field = 1;
        else if (name == "refresh_token")
          field = 2;
        else if (name == "updated_at")
          field = 3;
        Scalar value;
        // The local variable hides the method of the same name, hence this->.
        if (!this->value(value)) return std::nullopt;
        if (field >= 0) {
          if (seen[field] || !set_field(r, field, value)) return std::nullopt;
          seen[field] = true;
        }
        skip_space();
        if (eat(',')) continue;
        if (eat('}')) break;
        return std::nullopt;
      }
    }
    // updated_at may be missing and then keeps the default of SharedRecord; the other three are
    // required.
    if (!seen[0] || !seen[1] || !seen[2]) return std::nullopt;
    return r;
  }

  std::optional<SharedRecord> array() {
    ++i_;  // '['
    SharedRecord r;
    int count = 0;
    skip_space();
    if (!eat(']')) {
      for (;;) {
        skip_space();
        Scalar value;
        if (!this->value(value)) return std::nullopt;
        // Checked before set_field, so a fifth element is refused instead of landing on updated_at
        // through its default branch.
        if (count >= 4 || !set_field(r, count, value)) return std::nullopt;
        ++count;
        skip_space();
        if (eat(',')) continue;
        if (eat(']')) break;
        return std::nullopt;
      }
    }
    // Three or four elements make a record, and only updated_at can be left out.
    if (count < 3) return std::nullopt;
    return r;
  }

  // Any JSON value; a scalar is described in `out`, a nested value is only checked.
  bool value(Scalar& out) {
    const int c = peek();
    if (c == '{' || c == '[') {
      out.kind = Scalar::Other;
      return nested();
    }
    if (c == '"') {
      out.kind = Scalar::String;
      return string(out.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    out.kind = Scalar::Other;
    // Only the word itself is matched. With "truex" this returns true, and the caller then fails
    // on the x, where it needs a comma, a closing bracket or the end.
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return false;
  }

  // Checks the grammar of a value the record does not use. Names in here are not compared with
  // anything, so a nested "v" neither sets the version nor counts as a duplicate.
  bool nested() {
    const char close = s_[i_] == '{' ? '}' : ']';
    const bool is_object = close == '}';
    ++i_;
    skip_space();
    if (eat(close)) return true;
    for (;;) {
      skip_space();
      if (is_object) {
        std::string name;
        if (peek() != '"' || !string(name)) return false;
        skip_space();
        if (!eat(':')) return false;
        skip_space();
      }
      Scalar ignored;
      if (!value(ignored)) return false;
      skip_space();
      if (eat(',')) continue;
      return eat(close);
    }
  }

  // At least one digit is required, which is what refuses 1. and 1e.
  bool digits() {
    const std::size_t start = i_;
    while (peek() >= '0' && peek() <= '9') ++i_;
    return i_ > start;
  }

  bool number(Scalar& out) {
    const std::size_t start = i_;
    const bool negative = eat('-');
    // After a leading zero the number ends or goes on with a fraction or an exponent. In 01 the 0
    // is taken as the number, and the caller fails on the 1.
    if (eat('0')) {
      // no more digits after a leading zero
    } else if (!(peek() >= '1' && peek() <= '9') || !digits()) {
      return false;
    }
    const std::size_t integer_end = i_;
    bool fraction_or_exponent = false;
    if (eat('.')) {
      if (!digits()) return false;
      fraction_or_exponent = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!digits()) return false;
      fraction_or_exponent = true;
    }
    // Returns before any value is computed, so 1e400 is a valid number to skip although no double
    // can hold it.
    if (fraction_or_exponent) {
      out.kind = Scalar::OtherNumber;
      return true;
    }
    out.kind = Scalar::Integer;
    std::uint64_t magnitude = 0;
    out.integer_in_range = true;
    for (std::size_t k = start + (negative ? 1 : 0); k < integer_end; ++k) {
      const std::uint64_t digit = static_cast<std::uint64_t>(s_[k] - '0');
      // Keeps the magnitude within 2^63 = 9223372036854775808 by testing before it multiplies.
      // After the prefix 922337203685477580, a digit 8 gives the limit 922337203685477580 and
      // passes, while a digit 9 gives 922337203685477579 and is out of range.
      if (magnitude > ((UINT64_C(1) << 63) - digit) / 10) {
        out.integer_in_range = false;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    // A magnitude of 2^63 itself fits only as a negative number.
    if (out.integer_in_range && !negative && magnitude > static_cast<std::uint64_t>(INT64_MAX))
      out.integer_in_range = false;
    if (out.integer_in_range) {
      // The subtraction is done unsigned, where it wraps: for 2^63 it gives 2^63 again, which the
      // cast turns into INT64_MIN. Negating a signed value could not reach that number.
      out.integer =
          negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  // Encodes surrogates like any other code point, where strict UTF-8 would refuse them: 0xD800
  // becomes ED A0 80. The id and token rules do not allow such bytes, so a lone surrogate is
  // harmless in a skipped member but fails the record in a used one.
  static void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool hex4(std::uint32_t& out) {
    // The cursor never passes the end, so the subtraction can't wrap, and the loop below needs no
    // check of its own.
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // A string token; the text must be UTF-8 (RFC 8259, section 8.1).
  bool string(std::string& out) {
    // The caller has already seen the quote. Text is appended to out, which must therefore be
    // empty on entry.
    ++i_;  // '"'
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw control characters are not allowed in a JSON string: a tab has to be written as \t.
      if (c < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return false;
        const char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t unit;
            if (!hex4(unit)) return false;
            if (unit >= 0xD800 && unit < 0xDC00 && s_.substr(i_, 2) == "\\u") {
              const std::size_t back = i_;
              i_ += 2;
              std::uint32_t low;
              if (!hex4(low)) return false;
              if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              } else {
                i_ = back;  // a lone high surrogate; the next escape stands alone
              }
            }
            put_utf8(out, unit);
            break;
          }
          default: return false;
        }
        continue;
      }
      // One UTF-8 sequence, strictly.
      int extra;
      std::uint32_t cp;
      // The smallest code point that needs this many bytes. It catches overlong forms: C0 AF
      // decodes to 0x2F, which is below 0x80 and so is refused.
      std::uint32_t least;
      if (c < 0x80) {
        extra = 0;
        cp = c;
        least = 0;
      } else if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
        least = 0x80;
      } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
        least = 0x800;
      } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
        least = 0x10000;
      } else
        return false;
      if (i_ + static_cast<std::size_t>(extra) >= s_.size()) return false;
      for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s_[i_ + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
      }
      if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
      out.append(s_.substr(i_, static_cast<std::size_t>(extra) + 1));
      i_ += static_cast<std::size_t>(extra) + 1;
    }
  }
};

std::string show(const std::optional<SharedRecord>& r) {
  if (!r) return "none";
  return "{v " + std::to_string(r->v) + ", user_id \"" + r->user_id + "\", refresh_token \"" +
         r->refresh_token.str() + "\", updated_at " + std::to_string(r->updated_at) + "}";
}

}  // namespace

// Aborting is how a mismatch is reported: libFuzzer treats it as a crash and keeps the input. The
// values are printed first, as they show which reader accepted the text and what it read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = Reader(text).record();
  const auto got = kavro::signin::parse_shared_record(text);
  // Compares the optionals, so it catches a text that one reader takes and the other refuses, as
  // well as a difference in the values.
  if (got != expected) {
    std::fprintf(stderr, "parse_shared_record gave %s, the reference %s\n", show(got).c_str(),
                 show(expected).c_str());
    std::abort();
  }
  // A record read is written back as text that reads as the same record.
  if (got && kavro::signin::parse_shared_record(kavro::signin::shared_record_json(*got)) != got) {
    std::fprintf(stderr, "the record's own text does not read back: %s\n", show(got).c_str());
    std::abort();
  }
  return 0;
}
