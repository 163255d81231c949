// The sign-in directory, lock and stamp on Windows file systems.
#include <windows.h>

#include <cwctype>
#include <thread>
#include <utility>

#include "base/io_error.h"
#include "base/wide.h"
#include "shared_signin/dir.h"
#include "shared_signin/record.h"

namespace kavro::signin {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;  // FILETIME counts 100 ns

std::optional<std::wstring> nonempty_env(const wchar_t* name) {
  auto value = wide_env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::int64_t ticks_of(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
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
  Handle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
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
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  FILETIME written{};
  if (!GetFileTime(file.h, nullptr, nullptr, &written)) return std::nullopt;
  return ticks_of(written);
}

// Why the folder cannot be used: a link in its place (it would steer every step into
// another folder) or something that is no folder; nothing when it can.
std::optional<std::string> folder_refusal(const fs::path& dir) {
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return os_error_text(static_cast<int>(GetLastError()));
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link";
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is not a folder";
  return std::nullopt;
}

Result<Unit> make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto refusal = folder_refusal(dir)) return fail(std::move(*refusal));
  return ok();
}

// Which file a handle is, and when it was last written.
struct FileIdentity {
  std::uint64_t volume = 0, index = 0;
  std::int64_t written = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      ticks_of(info.ftLastWriteTime)};
}

// Serialises the removers of device.lock among the processes of this user that use
// this folder: the stale takeover and the release. A named mutex, so no file is added.
class FolderGuard {
 public:
  explicit FolderGuard(const fs::path& dir) {
    std::error_code ec;
    std::wstring name = fs::absolute(dir, ec).lexically_normal().native();
    for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
    std::string bytes = narrow_lossy(name);
    mutex_ =
        CreateMutexW(nullptr, FALSE, (L"Local\\kavro-signin-" + std::to_wstring(home_hash(bytes))).c_str());
    if (mutex_) {
      const DWORD waited = WaitForSingleObject(mutex_, INFINITE);
      locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~FolderGuard() {
    if (locked_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  bool locked() const { return locked_; }

 private:
  HANDLE mutex_ = nullptr;
  bool locked_ = false;
};

// Removes the file at path when it is the one the handle shows, through that handle.
bool delete_through(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

Handle open_for_removal(const fs::path& path) {
  return Handle(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
  if (!GetFileSizeEx(file.h, &size) || size.QuadPart > MAX_STAMP_BYTES) return 0;
  std::string text;
  char buffer[512];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.h, buffer, sizeof buffer, &got, nullptr)) return 0;
    if (got == 0) break;
    text.append(buffer, got);
    if (text.size() > MAX_STAMP_BYTES) return 0;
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

void DeviceLock::release() {
  if (!held_) return;
  held_ = false;
  if (device_ == 0 && inode_ == 0) return;
  // Only the file this process made: after a hold past the stale age another holder's
  // file may stand there.
  FolderGuard guard(path_.parent_path());
  if (!guard.locked()) return;
  Handle file = open_for_removal(path_);
  if (!file.valid()) return;
  auto now = identity_of(file.h);
  if (now && *now == FileIdentity{device_, inode_, written_ns_}) (void)delete_through(file.h);
}

std::optional<std::string> signin_folder_refusal(const fs::path& dir) {
  if (GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    return std::nullopt;
  }
  return folder_refusal(dir);
}

namespace {

// A lock file more than 20 s old: removed when it is still the file judged stale, by one
// waiter at a time. True when the file is gone afterwards, so the caller tries at once.
bool take_over_if_stale(const fs::path& dir, const fs::path& path) {
  auto seen = last_write_ticks(path);
  if (!seen || precise_now_ticks() - *seen <= LOCK_STALE_AGE.count() * TICKS_PER_SECOND) return false;
  FolderGuard guard(dir);
  if (!guard.locked()) return false;
  {
    // Judged again through the handle that removes it: another waiter may have taken it
    // over meanwhile and made a fresh one.
    Handle file = open_for_removal(path);
    if (file.valid()) {
      auto now = identity_of(file.h);
      if (now && precise_now_ticks() - now->written > LOCK_STALE_AGE.count() * TICKS_PER_SECOND &&
          delete_through(file.h)) {
        return true;  // gone once the handle closes, before the guard is let go
      }
    }
  }
  return gone(path);
}

}  // namespace

Result<DeviceLock> acquire_device_lock(const fs::path& dir, std::chrono::milliseconds wait) {
  auto folder = make_folder(dir);
  if (!folder) return fail(std::move(folder.error()));
  const fs::path path = dir / LOCK_FILE_NAME;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Exclusive creation is the one atomic step; a link at the name counts as a file there.
    Handle created(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (created.valid()) {
      (void)write_all(created.h, std::to_string(GetCurrentProcessId()));
      FlushFileBuffers(created.h);
      // Without its identity the release cannot tell the file apart and leaves it to age.
      const FileIdentity made = identity_of(created.h).value_or(FileIdentity{});
      return DeviceLock(path, -1, made.volume, made.index, made.written);
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
      return fail(os_error_text(static_cast<int>(code)));
    // A holder that died left it: take it over at once, without sleeping.
    if (take_over_if_stale(dir, path)) continue;
    if (std::chrono::steady_clock::now() - start >= wait) return fail("the lock stayed held");
    std::this_thread::sleep_for(LOCK_POLL_INTERVAL);
  }
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  if (folder_refusal(dir)) return 0;
  return read_stamp_file(dir / STAMP_FILE_NAME);
}

void write_signed_out_at(const fs::path& dir) {
  if (!make_folder(dir)) return;
  const fs::path path = dir / STAMP_FILE_NAME;
  const std::int64_t now = now_ms();
  const std::int64_t stamp = next_stamp(read_stamp_file(path), now);
  // A link standing there would keep every reader from seeing this sign-out: ours takes
  // its place (the link goes, never what it points to; a folder is left alone).
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Handle link = open_for_removal(path);
    if (link.valid()) (void)delete_through(link.h);
  }
  Handle file = open_no_link(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!file.valid()) return;
  if (!SetEndOfFile(file.h)) return;  // the handle stands at 0: this truncates
  (void)write_all(file.h, std::to_string(stamp));
}

void write_signed_out_at(const DeviceLock& lock) { write_signed_out_at(lock.path().parent_path()); }

bool shared_signin_enabled() {
  auto value = wide_env(L"KAVRO_SHARED_SIGNIN");
  if (!value) return true;
  return switch_value_on(narrow(*value));
}

}  // namespace kavro::signin
