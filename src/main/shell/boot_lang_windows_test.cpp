// The boot language from a real "Installer Language" value, written with `reg add` and
// read back through `reg query`, under Wine or Windows.
#include <gtest/gtest.h>

#include "shell/boot_lang.h"
#include "testing/process.h"

namespace kavro {
namespace {

using testing::run_process;

class RegistryBootLang : public ::testing::Test {
 protected:
  const std::string key = "HKCU\\Software\\kavro\\Kavro-booking-slotra";
  const BootLangConfig config{"Kavro-booking-slotra", std::nullopt, "io.kavro.desktop.booking-slotra"};

  void SetUp() override { remove(); }
  void TearDown() override { remove(); }
  void remove() { run_process({"reg", "delete", key, "/f"}); }
  void store(const std::string& type, const std::string& data) {
    auto added = run_process({"reg", "add", key, "/v", "Installer Language", "/t", type, "/d", data, "/f"});
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  }
};

TEST_F(RegistryBootLang, ReadsTheInstallerLanguageThroughReg) {
  EXPECT_EQ(read_boot_lang(config, run_reg_program), std::nullopt);  // no key
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1065", "fa"},      {"1033", "en"},          {"1025", "ar"},
      {"2057", "en"},      {"+1065", "fa"},         {"1036", std::nullopt},
      {"0", std::nullopt}, {"-1065", std::nullopt}, {"4294967296", std::nullopt},
  };
  for (const auto& [data, lang] : cases) {
    store("REG_SZ", data);
    EXPECT_EQ(read_boot_lang(config, run_reg_program), lang) << data;
  }
  // A double word is printed in hexadecimal: not a decimal number.
  store("REG_DWORD", "1065");
  auto output = run_reg_program({"query", key, "/v", "Installer Language"});
  ASSERT_TRUE(output.ok());
  EXPECT_NE(output->find("0x429"), std::string::npos) << *output;
  EXPECT_EQ(read_boot_lang(config, run_reg_program), std::nullopt);
}

}  // namespace
}  // namespace kavro
