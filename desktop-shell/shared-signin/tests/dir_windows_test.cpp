// The sign-in directory, device lock and stamp on Win32 files, against real files and
// processes.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "base/wide.h"
#include "shared_signin/dir.h"
#include "shared_signin/record.h"
#include "testing/signin.h"

namespace kavro::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Sets or unsets variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::wstring, std::optional<std::wstring>>> values) {
    for (auto& [name, value] : values) {
      saved_.emplace_back(name, wide_env(name.c_str()));
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_)
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Moves a file's last-write time to now plus offset.
void set_age(const fs::path& path, std::chrono::seconds age) {
  HANDLE file =
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
  ticks.QuadPart -= static_cast<std::uint64_t>(age.count() * 10'000'000LL);
  FILETIME written{ticks.LowPart, ticks.HighPart};
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
}

TEST(SigninDirWindows, TemporaryFolderAndHomeHash) {
  wchar_t temp[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, temp);
  const fs::path base(std::wstring(temp, length));
  {
    ScopedEnv env(
        {{L"KAVRO_SIGNIN_DIR", std::nullopt}, {L"XDG_RUNTIME_DIR", std::nullopt}, {L"HOME", std::nullopt}});
    EXPECT_EQ(signin_dir(), base / "kavro-signin-84222325");
  }
  {
    ScopedEnv env({{L"KAVRO_SIGNIN_DIR", L""}, {L"XDG_RUNTIME_DIR", L""}, {L"HOME", L"abc"}});
    EXPECT_EQ(signin_dir(), base / "kavro-signin-0541574b");
  }
  {
    // A HOME that is not valid Unicode hashes as if unset.
    const wchar_t lone[] = {L'a', 0xD800, 0};
    ScopedEnv env({{L"KAVRO_SIGNIN_DIR", std::nullopt}, {L"XDG_RUNTIME_DIR", std::nullopt}, {L"HOME", lone}});
    EXPECT_EQ(signin_dir(), base / "kavro-signin-84222325");
  }
  {
    ScopedEnv env(
        {{L"KAVRO_SIGNIN_DIR", std::nullopt}, {L"XDG_RUNTIME_DIR", L"C:\\run"}, {L"HOME", std::nullopt}});
    EXPECT_EQ(signin_dir(), fs::path(L"C:\\run") / "kavro-signin-84222325");
  }
  {
    // The override is kept exactly, also outside ASCII and relative.
    const std::wstring name = L"sign-in \u0641\u0627\u0631\u0633\u06CC";
    ScopedEnv env({{L"KAVRO_SIGNIN_DIR", name}, {L"XDG_RUNTIME_DIR", L"C:\\run"}});
    EXPECT_EQ(signin_dir().native(), name);
  }
}

TEST(SigninDirWindows, SwitchReadsTheWideEnvironment) {
  const std::pair<std::optional<std::wstring>, bool> cases[] = {
      {std::nullopt, true}, {L"0", false}, {L" 0\r\n", false}, {L"\u30000\u3000", false},
      {L"00", true},        {L"", true},   {L"off", true},
  };
  for (const auto& [value, on] : cases) {
    ScopedEnv env({{L"KAVRO_SHARED_SIGNIN", value}});
    EXPECT_EQ(shared_signin_enabled(), on) << (value ? narrow_lossy(*value) : "unset");
  }
}

TEST(DeviceLockWindows, AcquireWritesPidAndReleaseRemoves) {
  TempDir tmp;
  const fs::path dir = tmp / "a" / "b";  // made with its parents
  auto lock = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), dir / "device.lock");
  EXPECT_EQ(read_text(lock->path()), std::to_string(GetCurrentProcessId()));
  lock->release();
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  lock->release();  // again: nothing happens

  // Released after someone else removed the file: no error.
  auto again = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(again.ok());
  fs::remove(again->path());
  again->release();
  EXPECT_FALSE(again->held());
}

TEST(DeviceLockWindows, LiveFileFailsAfterTheWaitAndNotMuchLater) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  fs::create_directories(dir);
  write_text(dir / "device.lock", "");  // any content counts: empty too
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir, 400ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(lock.ok());
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);  // the wait, one more poll and a loaded machine
  EXPECT_TRUE(fs::exists(dir / "device.lock"));

  // A zero wait makes one attempt.
  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());

  // Held by this very process: not reentrant.
  fs::remove(dir / "device.lock");
  auto first = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(acquire_device_lock(dir, 100ms).ok());
  first->release();
}

TEST(DeviceLockWindows, StaleFileIsTakenOverAtOnceAndAFutureOneNever) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  fs::create_directories(dir);
  const fs::path file = dir / "device.lock";
  write_text(file, "4242");

  set_age(file, 19s);  // fresh
  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());
  set_age(file, -3600s);  // last written in the future: never stale
  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());

  set_age(file, 21s);
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir, 0ms);  // no sleep, no wait needed
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(read_text(file), std::to_string(GetCurrentProcessId()));
  lock->release();
}

TEST(DeviceLockWindows, WaiterTakesItWhenTheHolderReleases) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  auto holder = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(holder.ok());
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    holder->release();
  });
  auto waiter = acquire_device_lock(dir, 5s);
  release.join();
  ASSERT_TRUE(waiter.ok());
  waiter->release();
}

TEST(DeviceLockWindows, OtherFailuresEndAtOnce) {
  TempDir tmp;
  // The folder is a file: it cannot be made.
  write_text(tmp / "file", "x");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(acquire_device_lock(tmp / "file", 3s).ok());
  EXPECT_FALSE(acquire_device_lock(tmp / "file" / "below", 3s).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A lock file whose deletion is pending makes CREATE_NEW fail with "access denied", not
// "exists": the call ends at once. Wine gives 80 there, so it is shown on Windows only.
TEST(DeviceLockWindows, FileBeingDeletedIsAnotherFailure) {
  if (testing::under_wine())
    GTEST_SKIP() << "Wine reports a file being deleted as existing (80), Windows as access denied (5)";
  TempDir tmp;
  const fs::path dir = tmp / "pending";
  fs::create_directories(dir);
  write_text(dir / "device.lock", "");
  HANDLE doomed =
      CreateFileW((dir / "device.lock").c_str(), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(doomed, INVALID_HANDLE_VALUE);
  FILE_DISPOSITION_INFO disposition{TRUE};
  ASSERT_TRUE(SetFileInformationByHandle(doomed, FileDispositionInfo, &disposition, sizeof disposition));
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir, 3s);
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().find("(os error 5)"), std::string::npos) << lock.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  CloseHandle(doomed);
}

TEST(SignOutStampWindows, WriterAdvancesAndReaderIsStrict) {
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  EXPECT_EQ(read_signed_out_at(dir), 0);  // no folder, no file

  const std::int64_t before = now_ms();
  write_signed_out_at(dir);  // makes the folder
  const std::int64_t first = read_signed_out_at(dir);
  EXPECT_GE(first, before);
  EXPECT_EQ(read_text(dir / "signed-out-at"), std::to_string(first));  // no line end

  write_text(dir / "signed-out-at", " 99999999999999\n");  // ahead of the clock
  write_signed_out_at(dir);
  EXPECT_EQ(read_text(dir / "signed-out-at"), "100000000000000");

  write_text(dir / "signed-out-at", "9223372036854775807");  // wraps: the clock wins
  write_signed_out_at(dir);
  EXPECT_GE(read_signed_out_at(dir), before);

  // A file too large to be a stamp, or a folder by that name, reads as 0.
  write_text(dir / "signed-out-at", std::string(5000, ' ') + "12");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  fs::remove(dir / "signed-out-at");
  fs::create_directory(dir / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  write_signed_out_at(dir);  // swallowed
  EXPECT_TRUE(fs::is_directory(dir / "signed-out-at"));

  // A folder that cannot be made: no file, no error.
  write_text(tmp / "file", "x");
  write_signed_out_at(tmp / "file");
  EXPECT_EQ(read_text(tmp / "file"), "x");
}

TEST(ClockWindows, MillisecondsSinceTheEpoch) {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
  const auto expected = static_cast<std::int64_t>((ticks.QuadPart - 116444736000000000ULL) / 10'000);
  const std::int64_t got = now_ms();
  EXPECT_GE(got, expected);
  EXPECT_LT(got - expected, 5'000);
}

// One waiter of a stale-takeover race, started by the test below as a process of its own
// (this program again, with KAVRO_RACE_DIR set): it waits for the start, tries once and
// logs a line when it holds the lock. Run on its own it does nothing.
TEST(DeviceLockWindows, RaceWaiter) {
  auto dir = wide_env(L"KAVRO_RACE_DIR");
  if (!dir) GTEST_SKIP() << "a waiter of StaleTakeoverRaceHasOneHolder";
  const fs::path folder(*dir);
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, wide_env(L"KAVRO_RACE_EVENT")->c_str());
  ASSERT_NE(go, nullptr);
  write_text(folder.parent_path() / ("ready-" + std::to_string(GetCurrentProcessId())), "");
  HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, (*wide_env(L"KAVRO_RACE_EVENT") + L"-end").c_str());
  ASSERT_NE(end, nullptr);
  ASSERT_EQ(WaitForSingleObject(go, 60'000), WAIT_OBJECT_0);
  auto lock = acquire_device_lock(folder, 0ms);
  if (lock) {
    HANDLE log = CreateFileW((folder.parent_path() / "log").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(log, "x", 1, &written, nullptr);
    CloseHandle(log);
  }
  write_text(folder.parent_path() / ("tried-" + std::to_string(GetCurrentProcessId())), "");
  // A holder keeps the lock until every waiter has tried: a later holder would be one
  // after it, not beside it.
  if (lock) ASSERT_EQ(WaitForSingleObject(end, 60'000), WAIT_OBJECT_0);
}

TEST(DeviceLockWindows, StaleTakeoverRaceHasOneHolder) {
  constexpr int WAITERS = 16, ROUNDS = 12;
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  for (int round = 0; round < ROUNDS; ++round) {
    TempDir tmp;
    const fs::path dir = tmp / "signin";
    fs::create_directories(dir);
    write_text(dir / "device.lock", "1");
    set_age(dir / "device.lock", 30s);
    const std::wstring event_name =
        L"Local\\kavro-race-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(round);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, (event_name + L"-end").c_str());
    ASSERT_NE(go, nullptr);
    ASSERT_NE(end, nullptr);
    std::vector<std::thread> waiters;
    std::vector<testing::ProcessResult> results(WAITERS);
    for (int w = 0; w < WAITERS; ++w) {
      waiters.emplace_back([&, w] {
        results[w] = testing::run_process(
            {narrow_lossy(path), "--gtest_filter=DeviceLockWindows.RaceWaiter"},
            {{"KAVRO_RACE_DIR", narrow_lossy(dir.native())}, {"KAVRO_RACE_EVENT", narrow_lossy(event_name)}});
      });
    }
    // All start together once every waiter is ready.
    const auto until = std::chrono::steady_clock::now() + 60s;
    auto count = [&](const std::string& prefix) {
      int n = 0;
      for (const auto& entry : fs::directory_iterator(tmp.path()))
        n += entry.path().filename().string().starts_with(prefix);
      return n;
    };
    while (count("ready-") < WAITERS && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    SetEvent(go);
    while (count("tried-") < WAITERS && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    SetEvent(end);
    for (auto& waiter : waiters) waiter.join();
    CloseHandle(go);
    CloseHandle(end);
    for (const auto& result : results) EXPECT_EQ(result.exit_code, 0) << result.out;
    ASSERT_EQ(read_text(tmp / "log"), "x") << "round " << round;
  }
}

// Links planted at the file names: CreateSymbolicLinkW is a stub under Wine.
TEST(DeviceLockWindows, PlantedLinksAreNeverFollowed) {
  if (testing::under_wine()) GTEST_SKIP() << "Wine's CreateSymbolicLinkW is a stub";
  TempDir tmp;
  const fs::path dir = tmp / "signin";
  fs::create_directories(dir);
  write_text(tmp / "victim", "keep");
  // Unprivileged symbolic links need developer mode; without them there is nothing to test.
  if (!CreateSymbolicLinkW((dir / "signed-out-at").c_str(), (tmp / "victim").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "symbolic links cannot be made here: " << GetLastError();
  }
  write_text(tmp / "victim", "1234");
  EXPECT_EQ(read_signed_out_at(dir), 0);  // the link is not read through
  write_signed_out_at(dir);
  EXPECT_EQ(read_text(tmp / "victim"), "1234");  // nor written through

  ASSERT_TRUE(CreateSymbolicLinkW((dir / "device.lock").c_str(), (tmp / "absent").c_str(),
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
  EXPECT_FALSE(acquire_device_lock(dir, 0ms).ok());  // a dangling link is a file there
  EXPECT_FALSE(fs::exists(tmp / "absent"));
}

}  // namespace
}  // namespace kavro::signin
