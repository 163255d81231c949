#include "commands/speech.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/process.h"
#include "base/utf8.h"

namespace kavro {

namespace {

constexpr std::string_view BACKEND = "spd-say";
constexpr std::size_t LONGEST_TEXT = 400;  // code points

void stop_request(const std::string& backend) {
  // How the stop request ends does not matter; it only has to be over before speaking.
  (void)run_and_wait(backend, {"-C"}, ChildOutput::Inherit);
}

}  // namespace

Result<TtsSpeakArgs> read_tts_speak_args(const CommandArgs& args) {
  auto text = read_text(args, "text");
  if (!text) return fail(std::move(text).error());
  auto lang = read_optional_text(args, "lang");
  if (!lang) return fail(std::move(lang).error());
  auto rate = read_optional_f32(args, "rate");
  if (!rate) return fail(std::move(rate).error());
  return TtsSpeakArgs{std::move(*text), std::move(*lang), *rate};
}

std::optional<std::string> find_speech_backend() {
  auto code = run_and_wait("which", {std::string(BACKEND)}, ChildOutput::Discard);
  if (code.ok() && *code == 0) return std::string(BACKEND);
  return std::nullopt;
}

bool tts_available() {
  // Only the main thread gets here, so the cache needs no lock.
  static bool computed = false;
  static bool available = false;
  if (!computed) {
    available = find_speech_backend().has_value();
    computed = true;
  }
  return available;
}

void tts_stop() {
  if (auto backend = find_speech_backend()) stop_request(*backend);
}

int speech_rate(float rate) {
  const float limited = std::min(std::max(rate, 0.1f), 2.0f);
  return static_cast<int>(std::round((limited - 1.0f) * 100.0f));
}

std::string_view speech_language(std::string_view lang) { return lang.substr(0, lang.find_first_of("-_")); }

Status<> tts_speak(const TtsSpeakArgs& args) {
  auto backend = find_speech_backend();
  if (!backend) return fail("no tts backend");
  const std::string_view text = first_code_points(args.text, LONGEST_TEXT);
  if (is_blank(text)) return ok();
  stop_request(*backend);

  std::vector<std::string> arguments = {"-r", std::to_string(speech_rate(args.rate.value_or(1.0f)))};
  if (args.lang) {
    arguments.emplace_back("-l");
    arguments.emplace_back(speech_language(*args.lang));
  }
  // After "--" the text is an operand even when it starts with "-" ("-5 degrees").
  arguments.emplace_back("--");
  arguments.emplace_back(text);
  return start_detached(*backend, arguments, ChildOutput::Discard);
}

}  // namespace kavro
