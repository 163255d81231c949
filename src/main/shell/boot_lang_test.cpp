/*
 * Checks the boot language lookup stage by stage: the registry keys built from a configuration,
 * the number parsed from the output of `reg`, the language picked for that number, and then the
 * whole search. The search runs first with a lambda that records its arguments and gives canned
 * answers, then with the real runner, which finds a shell script named `reg` through PATH. The
 * environment belongs to the whole process, so the tests that change PATH put the earlier value
 * back.
 */
#include "shell/boot_lang.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kavro {
namespace {

// With no publisher, the one key comes from the identifier's second part:
// "io.kavro.desktop.booking-slotra" gives "kavro".
const BootLangConfig THIS_PACKAGE{"Kavro-booking-slotra", std::nullopt, "io.kavro.desktop.booking-slotra"};

TEST(BootLang, RegistryKeys) {
  EXPECT_EQ(boot_lang_registry_keys(THIS_PACKAGE),
            std::vector<std::string>{"HKCU\\Software\\kavro\\Kavro-booking-slotra"});
  EXPECT_EQ(boot_lang_registry_keys({"P", std::string("Maker"), "a.b"}),
            (std::vector<std::string>{"HKCU\\Software\\Maker\\P", "HKCU\\Software\\b\\P"}));
  // An identifier without a dot has no second part, so with no publisher either there is nothing
  // to query.
  EXPECT_EQ(boot_lang_registry_keys({"P", std::nullopt, "nodots"}), std::vector<std::string>{});
  // An empty product name still gives a key, which then ends in the backslash.
  EXPECT_EQ(boot_lang_registry_keys({"", std::nullopt, "io.kavro"}),
            std::vector<std::string>{"HKCU\\Software\\kavro\\"});
}

TEST(BootLang, ParsesTheLastWordOfRegOutput) {
  struct Case {
    std::string output;
    std::optional<std::uint32_t> langid;
  };
  // Ends just before the data, so each case below appends only the word to be parsed.
  const std::string line =
      "\r\nHKEY_CURRENT_USER\\Software\\kavro\\Kavro-booking-slotra\r\n    Installer Language    REG_SZ    ";
  // 4294967295 is the largest 32-bit value; one more must give none, not wrap round to 0. A parsed
  // 0 is a number and differs from none.
  const Case cases[] = {
      {line + "1065\r\n\r\n", 1065},
      {line + "+1065", 1065},
      {line + "-1065", std::nullopt},
      {line + "+", std::nullopt},
      {line + "-", std::nullopt},
      {line + "++1065", std::nullopt},
      {line + "0x429", std::nullopt},
      {line + "10a65", std::nullopt},
      {line + "4294967295", 4294967295u},
      {line + "4294967296", std::nullopt},
      {line + "99999999999999999999999", std::nullopt},
      {line + "0", 0},
      {"", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"ERROR: The system was unable to find the specified registry key or value.\r\n", std::nullopt},
      // Unicode white space separates words too; a bad byte is part of a word.
      {"REG_SZ\u00a01065", 1065},
      {"REG_SZ\u30001033\u2029", 1033},
      {"REG_SZ 1065\xff", std::nullopt},
      {"\xff 1025", 1025},
      // U+200B is not white space.
      {"REG_SZ\u200b1065", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_installer_language(c.output), c.langid) << c.output;
}

TEST(BootLang, LanguageTable) {
  struct Case {
    std::uint32_t langid;
    std::optional<std::string> lang;
  };
  // The primary language is the low ten bits: 1065 is 0x429, which leaves 0x29, Persian. 2057 is
  // 0x809 and leaves 0x09, English. 0x10429 leaves 0x29 as well, so higher bits do not matter.
  const Case cases[] = {
      {1065, "fa"},   {1033, "en"},         {1025, "ar"},      {2057, "en"},
      {0x0c01, "ar"}, {1036, std::nullopt}, {0, std::nullopt}, {0x10429, "fa"},
  };
  for (const Case& c : cases) EXPECT_EQ(boot_lang_for_langid(c.langid), c.lang) << c.langid;
}

TEST(BootLang, CandidatesInOrderAndAnotherLanguageStopsTheSearch) {
  // The publisher and the identifier's second part differ, which gives two keys to try.
  const BootLangConfig two_candidates{"P", std::string("Maker"), "io.kavro.x"};
  struct Case {
    const char* first;  // nullptr: reg cannot be started
    const char* second;
    std::optional<std::string> lang;
    std::size_t queries;
  };
  // Once a number is parsed the search is over, even for 0 or 1036, which name no supported
  // language. Only a query that fails or gives no decimal number, as "0x429" does, leads to the
  // second key.
  const Case cases[] = {
      {"REG_SZ 1065", "REG_SZ 1033", "fa", 1},
      {"REG_SZ 1036", "REG_SZ 1065", std::nullopt, 1},
      {"REG_SZ 0", "REG_SZ 1065", std::nullopt, 1},
      {"ERROR: not found", "REG_SZ 1025", "ar", 2},
      {nullptr, "REG_SZ 1033", "en", 2},
      {"REG_DWORD 0x429", "", std::nullopt, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> queries;
    RegRunner runner = [&](const std::vector<std::string>& args) -> Result<std::string> {
      queries.push_back(args);
      // The arguments were stored just above, so the size is already 1 during the first call.
      const char* answer = queries.size() == 1 ? c.first : c.second;
      if (answer == nullptr) return fail("No such file or directory (os error 2)");
      return std::string(answer);
    };
    EXPECT_EQ(read_boot_lang(two_candidates, runner), c.lang) << c.first;
    // Must stop the test on a mismatch, because the next check reads the first element.
    ASSERT_EQ(queries.size(), c.queries) << c.first;
    EXPECT_EQ(queries[0],
              (std::vector<std::string>{"query", "HKCU\\Software\\Maker\\P", "/v", "Installer Language"}));
    if (queries.size() > 1) {
      EXPECT_EQ(queries[1][1], "HKCU\\Software\\kavro\\P");
    }
  }
}

// The real runner against a stand-in `reg` placed first on PATH.
class FakeReg : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("kavro-fake-reg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const char* path = std::getenv("PATH");
    // Kept as a copy, since the pointer from getenv may not outlive the setenv call below.
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void write_reg(const std::string& body) {
    const std::filesystem::path reg = dir_ / "reg";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it is made executable and run. A second call replaces the earlier script.
    std::ofstream(reg) << "#!/bin/sh\n" << body << "\n";
    ::chmod(reg.c_str(), 0755);
  }
  std::filesystem::path dir_;
  std::string saved_path_;
};

// The argument count is checked apart from the text, because comparing the first four would not
// notice a fifth.
TEST_F(FakeReg, ReadsTheInstallerLanguage) {
  // Checks its arguments, as the real one would fail on others.
  write_reg(
      R"([ "$1 $2 $3 $4" = 'query HKCU\Software\kavro\Kavro-booking-slotra /v Installer Language' ] || exit 1
[ $# -eq 4 ] || exit 1
echo 'noise on standard error' >&2
printf '\r\nHKEY_CURRENT_USER\\Software\\kavro\\Kavro-booking-slotra\r\n    Installer Language    REG_SZ    1065\r\n\r\n')");
  EXPECT_EQ(read_boot_lang(THIS_PACKAGE, run_reg_program), "fa");
}

TEST_F(FakeReg, ExitCodeIsNotLookedAtAndErrorsAreNoLanguage) {
  write_reg("printf '    Installer Language    REG_SZ    1033'; exit 1");
  EXPECT_EQ(read_boot_lang(THIS_PACKAGE, run_reg_program), "en");
  // The message goes to standard error only, so the captured output is empty and holds no number.
  write_reg("echo 'ERROR: The system was unable to find the specified registry key or value.' >&2; exit 1");
  EXPECT_EQ(read_boot_lang(THIS_PACKAGE, run_reg_program), std::nullopt);
}

TEST(BootLang, NoRegProgramMeansNoLanguage) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", "/nonexistent-kavro-dir", 1);
  // A failed EXPECT carries on, so PATH is put back below in either case; an ASSERT would return
  // first.
  EXPECT_EQ(read_boot_lang(THIS_PACKAGE, run_reg_program), std::nullopt);
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace kavro
