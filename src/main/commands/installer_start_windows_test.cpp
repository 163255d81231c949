// The installer start through `cmd /C start` and the own executable, under Wine or
// Windows: a stand-in installer records the arguments it was started with.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/wide.h"
#include "commands/own_executable.h"
#include "commands/update.h"
#include "testing/temp_dir.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(InstallerStartWindows, CmdStartsTheInstallerWithTheExactArguments) {
  TempDir tmp;
  // A folder name that cmd would split without quotes.
  const fs::path folder = tmp / "a&b c";
  fs::create_directories(folder);
  const fs::path installer = folder / "Setup-1.2_b.exe";
  fs::copy_file(fs::path(widen(KAVRO_INSTALLER_STAND_IN)), installer);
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
  EXPECT_TRUE(self->ends_with("commands_test.exe")) << *self;
  EXPECT_TRUE(fs::exists(fs::path(widen(*self))));
}

}  // namespace
}  // namespace kavro
