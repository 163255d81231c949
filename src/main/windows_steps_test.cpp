// The shell's Windows steps against the real parts under Wine or Windows: `reg` and the
// registry, `cmd /C start`, the own executable. The title is tested as a process of its
// own (cmake/windows.cmake): a process's UI language is fixed when it starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/wide.h"
#include "desktop-shell/shared-signin/tests/test_support.h"
#include "src/main/boot_lang.h"
#include "src/main/child_output.h"
#include "src/main/own_executable.h"
#include "src/main/update.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using signin::testing::run_process;
using signin::testing::TempDir;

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
      {"1065", "fa"}, {"1033", "en"}, {"1025", "ar"}, {"2057", "en"},
      {"+1065", "fa"}, {"1036", std::nullopt}, {"0", std::nullopt}, {"-1065", std::nullopt},
      {"4294967296", std::nullopt},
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

TEST(RunForOutputWindows, CapturesStandardOutputAndFailsForAMissingProgram) {
  auto output = run_for_output("cmd", {"/C", "echo out& echo err 1>&2"});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->substr(0, 3), "out");
  EXPECT_EQ(output->find("err"), std::string::npos);  // standard error is dropped

  // Standard input is the null device: a reader sees its end at once.
  auto empty = run_for_output("cmd", {"/C", "set /p line= & echo [%line%]"});
  ASSERT_TRUE(empty.ok());

  auto missing = run_for_output("kavro-no-such-program", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(InstallerStartWindows, CmdStartsTheInstallerWithTheExactArguments) {
  TempDir tmp;
  // A folder name that cmd would split without quotes.
  const fs::path folder = tmp / "a&b c";
  fs::create_directories(folder);
  const fs::path installer = folder / "Setup-1.2_b.exe";
  fs::copy_file(fs::path(widen(KAVRO_RECORD_START)), installer);
  ASSERT_TRUE(start_installer(installer, InstallerKind::Exe).ok());
  const fs::path record = fs::path(installer.native() + L".args");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(record, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "/S\n/UPDATE\n/R\n");

  auto missing = start_installer(folder / "absent.appimage", InstallerKind::AppImage);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(OwnExecutableWindows, IsTheRunningProgram) {
  auto self = own_executable();
  ASSERT_TRUE(self.ok()) << self.error();
  EXPECT_TRUE(self->ends_with("windows_steps_test.exe")) << *self;
  EXPECT_TRUE(fs::exists(fs::path(widen(*self))));
}

}  // namespace
}  // namespace kavro
