// The executable as a process: the command-line modes load no web engine, and the desktop
// module is taken only from the program's own folder, whatever links, search paths or
// working folder say.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/desktop_module.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing::run_process;
using testing::TempDir;

// With both display variables empty, a real desktop run stops at opening the display. The tests
// below take that message as the sign that the real module was loaded.
const std::map<std::string, std::string> NO_DISPLAY = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

// Nor libcurl: the state report makes no request, and libcurl is loaded at the first.
TEST(DesktopModule, TheStateReportLoadsNeitherTheWebEngineNorLibcurl) {
  TempDir tmp;
  auto env = NO_DISPLAY;
  // This makes the glibc loader log the objects it loads to standard error, which is why the
  // library names are searched for there.
  env["LD_DEBUG"] = "files";
  env["KAVRO_SIGNIN_DIR"] = (tmp / "signin").string();
  // No socket exists at this path, so the run cannot reach the session bus of the machine it is
  // tested on. Together with the fresh sign-in folder, this makes "signed out" the expected state.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp / "no-bus").string();
  const auto state = run_process({KAVRO_SHELL_PROGRAM, "--kavro-signin-state"}, env);
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  // A control for the loop below: a library that is loaded does appear in the log, so the absence
  // of the others means something.
  EXPECT_NE(state.err.find("libsecret"), std::string::npos) << "LD_DEBUG shows what is loaded";
  for (const char* library :
       {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libcurl", DESKTOP_MODULE_NAME})
    EXPECT_EQ(state.err.find(library), std::string::npos) << library;
}

// Places copies of a module whose constructor writes the mark file. After a run, the mark exists
// only if a planted copy was loaded.
class PlantedModule : public ::testing::Test {
 protected:
  void plant(const fs::path& folder) {
    // copy_file throws if the target exists, so a test can plant only once in each folder.
    fs::create_directories(folder);
    fs::copy_file(KAVRO_PLANTED_MODULE, folder / DESKTOP_MODULE_NAME);
  }
  // The order of these members matters: mark is built from tmp, and the initializer of env reads
  // mark.
  TempDir tmp;
  fs::path mark = tmp / "planted-module-ran";
  std::map<std::string, std::string> env = [this] {
    auto e = NO_DISPLAY;
    e["KAVRO_PLANTED_MARK"] = mark.string();
    return e;
  }();
};

TEST_F(PlantedModule, ALinkToTheProgramDoesNotLoadAModuleBesideTheLink) {
  const fs::path folder = tmp / "attacker";
  plant(folder);
  // A second copy goes into a lib folder next to the link's own folder, so a lookup relative to
  // the link would have that one to find too.
  plant(folder / ".." / "lib" / "kavro-booking-slotra");
  fs::create_symlink(KAVRO_SHELL_PROGRAM, folder / "kavro-booking-slotra");
  const auto run = run_process({(folder / "kavro-booking-slotra").string()}, env);
  // The real module ran: it stops at the missing display.
  EXPECT_NE(run.err.find("cannot open the display"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(PlantedModule, SearchPathsAndTheWorkingFolderAreNotLookedAt) {
  const fs::path folder = tmp / "attacker";
  plant(folder);
  env["LD_LIBRARY_PATH"] = folder.string();
  // With -c, sh takes the next argument as $0 and the one after as $1. It enters the planted
  // folder, then exec puts the program in its place, so run holds the program's own output.
  const auto run =
      run_process({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", folder.string(), KAVRO_SHELL_PROGRAM}, env);
  EXPECT_NE(run.err.find("cannot open the display"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(PlantedModule, AProgramWithoutItsModuleSaysSo) {
  const fs::path folder = tmp / "bin";
  fs::create_directories(folder);
  // A copy, not a link: the loader resolves links, and would find the real module beside the
  // original program.
  fs::copy_file(KAVRO_SHELL_PROGRAM, folder / "kavro-booking-slotra");
  const auto run = run_process({(folder / "kavro-booking-slotra").string()}, env);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err, "error while running kavro desktop shell: the desktop module " +
                         std::string(DESKTOP_MODULE_NAME) + " is missing beside " +
                         (folder / "kavro-booking-slotra").string() + "\n");
  // The modes still work without it.
  auto mode_env = env;
  mode_env["KAVRO_SIGNIN_DIR"] = (tmp / "signin").string();
  mode_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (tmp / "no-bus").string();
  const auto state =
      run_process({(folder / "kavro-booking-slotra").string(), "--kavro-signin-state"}, mode_env);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n") << state.err;
}

TEST_F(PlantedModule, TheInstalledFolderIsFoundRelativeToTheProgram) {
  const fs::path folder = tmp / "prefix" / "bin";
  fs::create_directories(folder);
  fs::copy_file(KAVRO_SHELL_PROGRAM, folder / "kavro-booking-slotra");
  plant(folder / KAVRO_DESKTOP_MODULE_FROM_BIN);
  const auto run = run_process({(folder / "kavro-booking-slotra").string()}, env);
  // The planted entry point returns 42, so this code shows that the entry was called and its
  // result passed on; the mark alone shows only loading.
  EXPECT_EQ(run.exit_code, 42) << run.err;
  EXPECT_TRUE(fs::exists(mark));
}

}  // namespace
}  // namespace kavro
