// A secret's text: an access or refresh token, a ticket, a stored record's JSON. Its bytes
// are overwritten when it goes, and when it is moved from, so no released buffer keeps a
// copy; nothing has to remember to wipe it.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::signin {

template <class Char>
class BasicSecretText {
 public:
  using Text = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;

  BasicSecretText() = default;
  // Takes the text over: the caller's string is wiped.
  BasicSecretText(Text&& text) : text_(text) { wipe(text); }
  BasicSecretText(const Text& text) : text_(text) {}
  BasicSecretText(const Char* text) : text_(text) {}
  explicit BasicSecretText(View text) : text_(text) {}
  BasicSecretText(const BasicSecretText& other) : text_(other.text_) {}
  // A copy first, then the source is wiped: a moved short string would keep its bytes.
  BasicSecretText(BasicSecretText&& other) noexcept : text_(other.text_) { wipe(other.text_); }
  BasicSecretText& operator=(const BasicSecretText& other) {
    if (this != &other) {
      wipe(text_);
      text_ = other.text_;
    }
    return *this;
  }
  BasicSecretText& operator=(BasicSecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = other.text_;
      wipe(other.text_);
    }
    return *this;
  }
  ~BasicSecretText() { wipe(text_); }

  const Text& str() const { return text_; }
  View view() const { return text_; }
  operator View() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  const Char* data() const { return text_.data(); }
  // For filling in place (a platform call that writes the text).
  Char* data() { return text_.data(); }
  void resize(std::size_t size) { text_.resize(size); }

  friend bool operator==(const BasicSecretText& a, const BasicSecretText& b) { return a.text_ == b.text_; }
  friend bool operator==(const BasicSecretText& a, View b) { return View(a.text_) == b; }
  friend bool operator==(const BasicSecretText& a, const Text& b) { return a.text_ == b; }
  friend bool operator==(const BasicSecretText& a, const Char* b) { return View(a.text_) == View(b); }

 private:
  // Overwrites the bytes and empties the text.
  static void wipe(Text& text) {
    // volatile keeps the stores from being dropped as dead writes.
    volatile Char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = Char{};
    text.clear();
  }

  Text text_;
};

using SecretText = BasicSecretText<char>;
using SecretWideText = BasicSecretText<wchar_t>;

}  // namespace kavro::signin
