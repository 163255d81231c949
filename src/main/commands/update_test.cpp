#include "commands/update.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base64_encode_test.h"
#include "testing/programs.h"
#include "testing/temp_dir.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using testing::ProgramFolder;

TEST(InstallerName, IsCleanedToASafeNameOfAKnownKind) {
  struct Case {
    std::string filename;
    std::string want;  // the name, or the failure text
  } cases[] = {
      {"setup.EXE", "setup.EXE"},
      {"../../x/Tool-1.2_b.msi", "Tool-1.2_b.msi"},
      {"C:\\Temp\\a b.exe", "ab.exe"},
      {"...exe", "unsupported installer kind"},
      {"..", "bad installer name"},
      {"", "bad installer name"},
      {"dir/", "bad installer name"},
      {"/etc/passwd", "unsupported installer kind"},
      {"/tmp/evil.deb", "evil.deb"},
      {"..\\..\\..\\evil.AppImage", "evil.AppImage"},
      {std::string("a\0/../b.deb", 11), "b.deb"},
      {std::string("x.deb\0.txt", 10), "unsupported installer kind"},
      {std::string("x.txt\0.deb", 10), "x.txt.deb"},
      {"\xD8\xB3\xD9\x84\xD9\x85.exe", "unsupported installer kind"},
      {"..kavro.deb..", "kavro.deb"},
      {"tool.exe.zip", "unsupported installer kind"},
      {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
      {std::string(125, 'a') + ".exe", "bad installer name"},
  };
  for (const auto& c : cases) {
    auto name = clean_installer_name(c.filename);
    EXPECT_EQ(name.ok() ? *name : name.error(), c.want) << c.filename;
  }
}

TEST(InstallerKind, TestsTheLowerCaseEnding) {
  EXPECT_EQ(installer_kind("A.EXE"), InstallerKind::Exe);
  EXPECT_EQ(installer_kind("a.Msi"), InstallerKind::Msi);
  EXPECT_EQ(installer_kind("a.APPIMAGE"), InstallerKind::AppImage);
  EXPECT_EQ(installer_kind("a.deb"), InstallerKind::Deb);
  EXPECT_EQ(installer_kind("deb"), std::nullopt);
}

TEST(UpdateProgress, PercentRoundsHalvesAwayAndStopsAt100) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t want;
  } cases[] = {{29, 200, 14}, {199, 200, 100}, {1, 8, 13}, {0, 8, 0},           {5, 0, -1},
               {0, 0, -1},    {900, 200, 100}, {1, 3, 33}, {UINT64_MAX, 1, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(progress_percent(c.received, c.total), c.want) << c.received << "/" << c.total;
  EXPECT_EQ(progress_payload({29, 200, 14}).dump(), R"({"received":29,"total":200,"percent":14})");
}

// A private temporary folder for the downloads.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override { setenv("TMPDIR", old_tmpdir_.c_str(), 1); }

  Result<std::uint64_t> chunk(std::string_view data) {
    return update_chunk(slot_, data, [this](const UpdateProgress& p) { events_.push_back(p); });
  }
  Result<std::string> install() {
    return update_install(slot_, [this] { ++hand_overs_; });
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  testing::TempDir folder_;
  fs::path temp_ = folder_.path();
  std::string old_tmpdir_;
  UpdateSlot slot_;
  std::vector<UpdateProgress> events_;
  int hand_overs_ = 0;
};

TEST_F(Download, NamesFromThePageStayInsideTheDownloadFolder) {
  const fs::path folder = temp_ / "kavro-update";
  for (std::string filename :
       {"../../../etc/x.deb", "/etc/x.deb", "..\\..\\x.deb", "...x.deb", "x/../../.deb.deb"}) {
    auto path = update_begin(slot_, {filename, 0});
    ASSERT_TRUE(path.ok()) << filename << ": " << path.error();
    EXPECT_EQ(fs::path(*path).parent_path(), folder) << filename;
    EXPECT_TRUE(fs::exists(*path));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_), fs::directory_iterator()), 1);
}

TEST_F(Download, BeginChunkInstallOfAnAppImageRunsIt) {
  const fs::path marker = temp_ / "ran";
  const std::string script = "#!/bin/sh\necho installed > '" + marker.string() + "'\n";
  auto path = update_begin(slot_, {"Kavro-1.1.AppImage", script.size()});
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (temp_ / "kavro-update" / "Kavro-1.1.AppImage").string());

  // The script in two pieces, base64 by hand: "#!/bin/sh\n" then the rest.
  std::string first = "IyEvYmluL3NoCg==";
  ASSERT_EQ(chunk(first).value(), 10u);
  ASSERT_EQ(chunk(encode_base64_unpadded(script.substr(10))).value(), script.size());
  EXPECT_EQ(contents(*path), script);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].received, 10u);
  EXPECT_EQ(events_[1].percent, 100);

  auto installed = install();
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, *path);
  EXPECT_EQ(hand_overs_, 1);
  for (int i = 0; i < 2000 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(contents(marker), "installed\n");
  EXPECT_NE(fs::status(*path).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(slot_.record.has_value());
}

TEST_F(Download, DebIsHandedToXdgOpen) {
  ProgramFolder programs;
  programs.add_recorder("xdg-open");
  auto path = update_begin(slot_, {"kavro.deb", 0});
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(chunk("aGk=").ok());
  ASSERT_EQ(install().value(), *path);
  EXPECT_EQ(programs.log_when_holding("<" + *path + ">"), "xdg-open\n<" + *path + ">\n");
  EXPECT_EQ(hand_overs_, 1);
  // The install let the file go; a piece after it opens the file again and appends.
  ASSERT_EQ(chunk("aGk=").value(), 4u);
  EXPECT_EQ(contents(*path), "hihi");
}

TEST_F(Download, ExeWithoutCommandInterpreterFailsToStart) {
  ProgramFolder programs;
  ASSERT_TRUE(update_begin(slot_, {"setup.exe", 2}).ok());
  ASSERT_TRUE(chunk("aGk").ok());
  EXPECT_EQ(install().error(), "Failed to start installer: No such file or directory (os error 2)");
  EXPECT_EQ(hand_overs_, 0);
}

TEST_F(Download, ChunkFailures) {
  EXPECT_EQ(chunk("aGk-").error(), "bad base64");
  EXPECT_EQ(chunk("aGk=").error(), "no download in progress");
  EXPECT_EQ(install().error(), "no download in progress");
  EXPECT_TRUE(events_.empty());

  auto path = update_begin(slot_, {"a.deb", 0});
  ASSERT_TRUE(path.ok());
  ASSERT_EQ(chunk("aGk=").value(), 2u);
  EXPECT_EQ(chunk("aGk-").error(), "bad base64");
  // An empty piece appends nothing but still reports progress.
  EXPECT_EQ(chunk("").value(), 2u);
  EXPECT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_.back().percent, -1);

  fs::remove(*path);
  EXPECT_EQ(chunk("aGk=").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(slot_.record->received, 2u);
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(Download, BeginAgainEmptiesTheFileAndKeepsOthers) {
  auto first = update_begin(slot_, {"a.deb", 0});
  ASSERT_TRUE(chunk("aGk=").ok());
  auto other = update_begin(slot_, {"b.deb", 0});
  ASSERT_TRUE(chunk("Zm9v").ok());
  EXPECT_EQ(contents(*first), "hi");
  auto again = update_begin(slot_, {"b.deb", 9});
  EXPECT_EQ(*again, *other);
  EXPECT_EQ(contents(*other), "");
  EXPECT_EQ(slot_.record->received, 0u);
  EXPECT_EQ(slot_.record->total, 9u);
}

TEST_F(Download, BeginFailsWithoutTouchingTheSlot) {
  EXPECT_EQ(update_begin(slot_, {"notes.txt", 0}).error(), "unsupported installer kind");
  EXPECT_FALSE(slot_.record.has_value());
  EXPECT_FALSE(fs::exists(temp_ / "kavro-update"));
  // A file where the folder should be.
  std::ofstream(temp_ / "kavro-update") << "x";
  EXPECT_EQ(update_begin(slot_, {"a.deb", 0}).error(), "File exists (os error 17)");
  EXPECT_FALSE(slot_.record.has_value());
}

// The folder stands in the shared temporary folder: one that another user could have
// prepared is not used, and no link in it is followed.
TEST_F(Download, DownloadFolderMustBePrivateToThisUser) {
  const fs::path folder = temp_ / "kavro-update";
  const fs::path elsewhere = temp_ / "elsewhere";
  fs::create_directory(elsewhere);
  const std::string denied = "Permission denied (os error 13)";

  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_EQ(update_begin(slot_, {"a.deb", 0}).error(), denied);
  fs::remove(folder);

  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(update_begin(slot_, {"a.deb", 0}).error(), denied);
  if (::geteuid() == 0) {  // a folder of another user
    ::chmod(folder.c_str(), 0700);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(update_begin(slot_, {"a.deb", 0}).error(), denied);
  }
  fs::remove(folder);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A fresh folder is private; a link planted in it is neither followed nor written.
  ASSERT_TRUE(update_begin(slot_, {"a.deb", 0}).ok());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_symlink(elsewhere / "target", folder / "b.deb");
  EXPECT_EQ(update_begin(slot_, {"b.deb", 0}).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(elsewhere / "target"));
}

TEST_F(Download, InstallChecksTheFileAgainstWhatWasReceived) {
  ProgramFolder programs;
  programs.add_recorder("xdg-open");
  auto path = update_begin(slot_, {"a.deb", 0});
  EXPECT_EQ(install().error(), "incomplete download");  // nothing received, empty file
  ASSERT_TRUE(chunk("aGk=").ok());
  std::ofstream(*path, std::ios::app) << "more";
  EXPECT_EQ(install().error(), "incomplete download");

  path = update_begin(slot_, {"a.deb", 5});
  ASSERT_TRUE(chunk("aGk=").ok());
  EXPECT_EQ(install().error(), "size mismatch");
  fs::remove(*path);
  EXPECT_EQ(install().error(), "incomplete download");
  EXPECT_EQ(hand_overs_, 0);
  EXPECT_EQ(programs.log(), "");
}

// Runs `body` in a child process, so that the limits and signal handling it sets stay
// there; the child prints its failures and they fail the test here.
void in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      body();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "exception in the child: " << error.what();
    }
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// Beyond the limit a write stores what fits and the next one fails with EFBIG (SIGXFSZ is
// ignored); none lifts the soft limit to the hard one.
void limit_file_size(std::optional<rlim_t> bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  limit.rlim_cur = bytes.value_or(limit.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The append-only attribute (chattr +a), under which ftruncate fails with EPERM; false
// where it cannot be changed (it needs CAP_LINUX_IMMUTABLE and a file system that has it).
bool set_append_only(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Two pieces of 3,000 bytes each: zeros, then 0xFF bytes.
const std::string ZEROS(4000, 'A');
const std::string ONES(4000, '/');
const std::string BOTH = std::string(3000, '\0') + std::string(3000, '\xff');

// The size limit falls inside the second piece: its first half is written, then the
// write fails. That half is cut off again, so the page can send the piece once more.
TEST_F(Download, PieceThatFailsPartWayIsCutOffAndCanBeSentAgain) {
  ProgramFolder programs;
  programs.add_recorder("xdg-open");
  auto path = update_begin(slot_, {"a.deb", 6000});
  ASSERT_TRUE(path.ok()) << path.error();
  in_child([&] {
    ASSERT_EQ(chunk(ZEROS).value(), 3000u);
    limit_file_size(4500);
    EXPECT_EQ(chunk(ONES).error(), "File too large (os error 27)");
    EXPECT_EQ(slot_.record->received, 3000u);
    EXPECT_EQ(fs::file_size(*path), 3000u);

    limit_file_size(std::nullopt);
    EXPECT_EQ(chunk(ONES).value(), 6000u);
    EXPECT_TRUE(contents(*path) == BOTH) << "the file is not the two pieces";
    EXPECT_EQ(events_.size(), 2u);
    EXPECT_EQ(install().value(), *path);
  });
  if (HasFailure()) return;
  EXPECT_EQ(programs.log_when_holding("<" + *path + ">"), "xdg-open\n<" + *path + ">\n");
}

// When the cut fails as well, the half piece stays: the download cannot be installed, and
// every later piece tries the cut first and appends nothing after the leftover.
TEST_F(Download, PieceAfterAFailedCutIsNotAppendedAfterTheLeftover) {
  ProgramFolder programs;
  programs.add_recorder("xdg-open");
  auto path = update_begin(slot_, {"a.deb", 6000});
  ASSERT_TRUE(path.ok()) << path.error();
  if (!set_append_only(*path, true)) GTEST_SKIP() << "the append-only attribute cannot be set here";
  ASSERT_TRUE(set_append_only(*path, false));
  in_child([&] {
    ASSERT_EQ(chunk(ZEROS).value(), 3000u);
    limit_file_size(4500);
    ASSERT_TRUE(set_append_only(*path, true));
    EXPECT_EQ(chunk(ONES).error(), "File too large (os error 27)");
    EXPECT_EQ(fs::file_size(*path), 4500u);

    limit_file_size(std::nullopt);
    EXPECT_EQ(chunk(ONES).error(), "Operation not permitted (os error 1)");
    EXPECT_EQ(slot_.record->received, 3000u);
    EXPECT_EQ(fs::file_size(*path), 4500u);
    EXPECT_EQ(install().error(), "incomplete download");

    ASSERT_TRUE(set_append_only(*path, false));
    EXPECT_EQ(chunk(ONES).value(), 6000u);
    EXPECT_TRUE(contents(*path) == BOTH) << "the file is not the two pieces";
    EXPECT_EQ(events_.size(), 2u);
    EXPECT_EQ(install().value(), *path);
  });
  set_append_only(*path, false);  // else the folder cannot be removed
  if (HasFailure()) return;
  EXPECT_EQ(programs.log_when_holding("<" + *path + ">"), "xdg-open\n<" + *path + ">\n");
}

}  // namespace
}  // namespace kavro
