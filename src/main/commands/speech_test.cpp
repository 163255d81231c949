#include "commands/speech.h"

#include <gtest/gtest.h>

#include "testing/programs.h"

namespace kavro {
namespace {

using testing::ProgramFolder;

TEST(SpeechRate, MapsSpeedToSpdSayRate) {
  struct Case {
    float rate;
    int want;
  } cases[] = {{1.0f, 0},   {1.5f, 50},   {2.0f, 100},   {7.0f, 100}, {0.5f, -50}, {0.1f, -90},
               {0.0f, -90}, {-3.0f, -90}, {0.105f, -90}, {1.005f, 0}, {1.015f, 1}, {1e30f, 100}};
  for (const auto& c : cases) EXPECT_EQ(speech_rate(c.rate), c.want) << c.rate;
}

TEST(SpeechLanguage, CutsAtTheFirstSeparator) {
  struct Case {
    const char* lang;
    const char* want;
  } cases[] = {{"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"-x", ""}, {"zh-Hant_TW", "zh"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(speech_language(c.lang), c.want) << c.lang;
}

TEST(TtsSpeakArgs, ReadsInOrderAndTheFirstFailureDecides) {
  struct Case {
    const char* body;
    const char* error;  // "" when read
  } cases[] = {
      {R"({"lang":3})",
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {R"({"text":5})",
       "invalid args `text` for command `tts_speak`: invalid type: integer `5`, expected a string"},
      {R"({"text":"a","lang":3,"rate":true})",
       "invalid args `lang` for command `tts_speak`: invalid type: integer `3`, expected a string"},
      {R"({"text":"a","rate":true})",
       "invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, expected f32"},
      {R"({"text":"a","lang":null,"rate":null})", ""},
  };
  for (const auto& c : cases) {
    webview::InvokeBody body = webview::Json::parse(c.body);
    auto read = read_tts_speak_args(CommandArgs{"tts_speak", body});
    if (*c.error == '\0') {
      ASSERT_TRUE(read.ok()) << c.body;
      EXPECT_EQ(read->lang, std::nullopt);
      EXPECT_EQ(read->rate, std::nullopt);
    } else {
      ASSERT_FALSE(read.ok()) << c.body;
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(TtsSpeak, StopsFirstThenSpeaksWithRateLanguageAndText) {
  ProgramFolder programs;
  programs.add_recorder("which");
  programs.add_recorder("spd-say");
  ASSERT_TRUE(tts_speak({" hello ", "fa-IR", 1.5f}).ok());
  EXPECT_EQ(programs.log_when_holding("< hello >"),
            "which\n<spd-say>\nspd-say\n<-C>\nspd-say\n<-r>\n<50>\n<-l>\n<fa>\n<-->\n< hello >\n");
}

TEST(TtsSpeak, WithoutLanguageOrRateAndAnEmptyLanguagePart) {
  ProgramFolder programs;
  programs.add_recorder("which");
  programs.add_recorder("spd-say");
  ASSERT_TRUE(tts_speak({"a", std::nullopt, std::nullopt}).ok());
  programs.log_when_holding("<a>");
  ASSERT_TRUE(tts_speak({"b", "-x", 0.105f}).ok());
  EXPECT_EQ(programs.log_when_holding("<b>"),
            "which\n<spd-say>\nspd-say\n<-C>\nspd-say\n<-r>\n<0>\n<-->\n<a>\n"
            "which\n<spd-say>\nspd-say\n<-C>\nspd-say\n<-r>\n<-90>\n<-l>\n<>\n<-->\n<b>\n");
}

TEST(TtsSpeak, CutsTextAt400CodePoints) {
  ProgramFolder programs;
  programs.add_recorder("which");
  programs.add_recorder("spd-say");
  std::string emoji;
  for (int i = 0; i < 400; ++i) emoji += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(tts_speak({std::string(500, 'x'), std::nullopt, std::nullopt}).ok());
  const std::string kept = "<" + std::string(400, 'x') + ">\n";
  EXPECT_NE(programs.log_when_holding(kept).find(kept), std::string::npos);
  ASSERT_TRUE(tts_speak({emoji, std::nullopt, std::nullopt}).ok());
  EXPECT_NE(programs.log_when_holding("<" + emoji + ">").find("<" + emoji + ">\n"), std::string::npos);
}

TEST(TtsSpeak, BlankTextStartsNothingNotEvenTheStopRequest) {
  ProgramFolder programs;
  programs.add_recorder("which");
  programs.add_recorder("spd-say");
  // Spaces, line breaks, a no-break space and an ideographic space.
  EXPECT_TRUE(tts_speak({" \n\t\r\xC2\xA0\xE3\x80\x80", std::nullopt, std::nullopt}).ok());
  EXPECT_TRUE(tts_speak({"", std::nullopt, std::nullopt}).ok());
  EXPECT_EQ(programs.log(), "which\n<spd-say>\nwhich\n<spd-say>\n");
}

TEST(TtsSpeak, NoBackend) {
  ProgramFolder programs;
  programs.add_recorder("which", 1);
  programs.add_recorder("spd-say");
  EXPECT_EQ(tts_speak({"hi", std::nullopt, std::nullopt}).error(), "no tts backend");
  EXPECT_EQ(tts_speak({" ", std::nullopt, std::nullopt}).error(), "no tts backend");
  tts_stop();
  EXPECT_EQ(programs.log(), "which\n<spd-say>\nwhich\n<spd-say>\nwhich\n<spd-say>\n");
}

TEST(TtsSpeak, WhichMissingMeansNoBackend) {
  ProgramFolder programs;
  programs.add_recorder("spd-say");
  EXPECT_EQ(find_speech_backend(), std::nullopt);
  EXPECT_EQ(tts_speak({"hi", std::nullopt, std::nullopt}).error(), "no tts backend");
  tts_stop();
  EXPECT_EQ(programs.log(), "");
}

TEST(TtsSpeak, SpeakerThatCannotStartGivesTheIoErrorText) {
  ProgramFolder programs;
  programs.add_recorder("which");
  EXPECT_EQ(tts_speak({"hi", std::nullopt, std::nullopt}).error(), "No such file or directory (os error 2)");
}

TEST(TtsStop, MakesTheStopRequestEveryTime) {
  ProgramFolder programs;
  programs.add_recorder("which");
  programs.add_recorder("spd-say", 3);
  tts_stop();
  tts_stop();
  EXPECT_EQ(programs.log(), "which\n<spd-say>\nspd-say\n<-C>\nwhich\n<spd-say>\nspd-say\n<-C>\n");
}

TEST(TtsAvailable, LooksUpOncePerProcess) {
  ProgramFolder programs;
  programs.add_recorder("which");
  EXPECT_TRUE(tts_available());
  programs.add_recorder("which", 1);
  EXPECT_TRUE(tts_available());
  EXPECT_EQ(programs.log(), "which\n<spd-say>\n");
}

}  // namespace
}  // namespace kavro
