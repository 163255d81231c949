// The sign-in directory, lock and stamp on Windows file systems.
#include <windows.h>

#include <thread>

#include "base/io_error.h"
#include "base/wide.h"
#include "desktop-shell/shared-signin/src/dir.h"
#include "desktop-shell/shared-signin/src/record.h"

namespace kavro::signin {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
constexpr DWORD kStampReadLimit = 4096;

std::optional<std::wstring> nonempty_env(const wchar_t* name) {
  auto value = wide_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::int64_t ticks_of(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

std::int64_t precise_now_ticks() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return ticks_of(now);
}

// A handle closed on every path.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(Handle&& other) noexcept : h(other.h) { other.h = INVALID_HANDLE_VALUE; }
  Handle(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h);
  }
  bool valid() const { return h != INVALID_HANDLE_VALUE; }
};

bool write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// The file itself, never what a link at its name points to: a link is refused.
Handle open_no_link(const fs::path& path, DWORD access, DWORD disposition) {
  Handle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file.h) != FILE_TYPE_DISK) {
    return Handle(INVALID_HANDLE_VALUE);
  }
  return file;
}

// The lock file's last write, following links; none when it cannot be read.
std::optional<std::int64_t> last_write_ticks(const fs::path& path) {
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  FILETIME written{};
  if (!GetFileTime(file.h, nullptr, nullptr, &written)) return std::nullopt;
  return ticks_of(written);
}

bool gone(const fs::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::int64_t read_stamp_file(const fs::path& path) {
  Handle file = open_no_link(path, GENERIC_READ, OPEN_EXISTING);
  if (!file.valid()) return 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.h, &size) || size.QuadPart > kStampReadLimit) return 0;
  std::string text;
  char buffer[512];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return 0;
    if (got == 0) break;
    text.append(buffer, got);
    if (text.size() > kStampReadLimit) return 0;
  }
  return parse_stamp(text);
}

}  // namespace

fs::path signin_dir() {
  if (auto dir = nonempty_env(L"KAVRO_SIGNIN_DIR")) return fs::path(*dir);
  fs::path base;
  if (auto runtime = nonempty_env(L"XDG_RUNTIME_DIR")) {
    base = *runtime;
  } else {
    wchar_t temp[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, temp);
    base = length > 0 && length <= MAX_PATH + 1 ? fs::path(std::wstring(temp, length)) : fs::path(L".");
  }
  std::optional<std::string> home;
  if (auto wide = wide_env(L"HOME")) home = narrow(*wide);  // not Unicode: hashed as unset
  return base / signin_dir_name(home);
}

Result<DeviceLock> acquire_device_lock(const fs::path& dir, std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return fail(ec ? ec.message() : std::string("not a directory"));
  const fs::path path = dir / LOCK_FILE_NAME;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Exclusive creation is the one atomic step; a link at the name counts as a file there.
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      (void)write_all(created, std::to_string(GetCurrentProcessId()));
      CloseHandle(created);
      return DeviceLock{path, true};
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return fail(os_error_text(static_cast<int>(code)));

    if (auto written = last_write_ticks(path)) {
      if (precise_now_ticks() - *written > LOCK_STALE_AGE.count() * kTicksPerSecond) {
        // A holder that died left it: take it over at once, without sleeping.
        if (DeleteFileW(path.c_str()) || gone(path)) continue;
      }
    }
    if (std::chrono::steady_clock::now() - start >= wait) return fail("the lock stayed held");
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.held) return;
  (void)DeleteFileW(lock.path.c_str());
  lock.held = false;
}

std::int64_t read_signed_out_at(const fs::path& dir) { return read_stamp_file(dir / STAMP_FILE_NAME); }

void write_signed_out_at(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::int64_t now = now_ms();
  const fs::path path = dir / STAMP_FILE_NAME;
  const std::int64_t stamp = next_stamp(read_stamp_file(path), now);
  Handle file = open_no_link(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.valid()) return;
  if (!SetEndOfFile(file.h)) return;  // the handle stands at 0: this truncates
  (void)write_all(file.h, std::to_string(stamp));
}

bool shared_signin_enabled() {
  auto value = wide_env(L"KAVRO_SHARED_SIGNIN");
  if (!value) return true;
  return switch_value_on(narrow(*value));
}

}  // namespace kavro::signin
