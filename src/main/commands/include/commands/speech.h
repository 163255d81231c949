// Text to speech through speech-dispatcher's command-line client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "command_kit/args.h"

namespace kavro {

struct TtsSpeakArgs {
  std::string text;
  std::optional<std::string> lang;
  std::optional<float> rate;
};

// Reads text, lang and rate, in that order.
Result<TtsSpeakArgs> read_tts_speak_args(const CommandArgs& args);

// "spd-say" when `which spd-say` ends with 0; none otherwise.
std::optional<std::string> find_speech_backend();

// Whether a back end was found, looked up once per process. Main thread only.
bool tts_available();
// Asks the back end to stop all speech, when there is one; never fails.
void tts_stop();
// Speaks the first 400 code points of the text; fails with "no tts backend" or the
// I/O error text of the speaking process.
Status<> tts_speak(const TtsSpeakArgs& args);

// spd-say's rate (-90..100) for a page's speaking speed (1.0 normal).
int speech_rate(float rate);
// The language part of a tag: up to its first '-' or '_'.
std::string_view speech_language(std::string_view lang);

}  // namespace kavro
