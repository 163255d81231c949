#include "commands/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/io_error.h"
#include "base/utf8.h"
#include "commands/base64.h"

namespace kavro {

namespace {

constexpr std::size_t LONGEST_NAME = 128;  // bytes
constexpr std::string_view DOWNLOAD_FOLDER = "kavro-update";

bool ends_with_lower(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  auto tail = name.substr(name.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string error_code_text(const std::error_code& error) { return os_error_text(error.value()); }

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes `path` (with `mode`) and every missing folder above it; the error is that of the
// mkdir that could not be done (a file in the way gives "File exists").
Status<> make_folders(const std::filesystem::path& path, mode_t mode = 0777) {
  if (path.empty() || ::mkdir(path.c_str(), mode) == 0) return ok();
  int error = errno;
  if (error == ENOENT && path.has_relative_path() && path.parent_path() != path) {
    auto parent = make_folders(path.parent_path());
    if (!parent) return parent;
    if (::mkdir(path.c_str(), mode) == 0) return ok();
    error = errno;
  }
  if (is_folder(path)) return ok();
  return fail(os_error_text(error));
}

// The download folder stands in the shared temporary folder, where another user could
// have made it first or put a link there: it is made private to this user, and one that
// is a link, belongs to someone else or that others may write to is not used.
Status<> make_private_folder(const std::filesystem::path& path) {
  auto made = make_folders(path, 0700);
  if (!made) return made;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(os_error_text(EACCES));
  return ok();
}

// Appends all of `bytes`, retrying short and interrupted writes.
Status<> append_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (written == 0) return fail("failed to write whole buffer");
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return ok();
}

// Cuts the file back to `length`; appends go to the new end, the file being open O_APPEND.
Status<> cut_to(int fd, std::uint64_t length) {
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return ok();
}

// The record's file, open for appending: the one begin made, or the path opened again
// after an install closed it. A file removed meanwhile is gone for the download too. It
// holds what was received and no more: bytes a failed piece left that could not be cut
// off then are cut off now, and while that fails nothing is appended after them.
Status<> open_download(UpdateRecord& record) {
  if (!record.file) {
    record.file = OwnedFd(::open(record.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!record.file) return fail(last_os_error_text());
  }
  struct stat info {};
  if (::fstat(record.file.get(), &info) != 0) return fail(last_os_error_text());
  if (info.st_nlink == 0) {
    record.file.reset();
    return fail(os_error_text(ENOENT));
  }
  if (static_cast<std::uint64_t>(info.st_size) > record.received)
    return cut_to(record.file.get(), record.received);
  return ok();
}

}  // namespace

Result<UpdateBeginArgs> read_update_begin_args(const CommandArgs& args) {
  auto filename = read_text(args, "filename");
  if (!filename) return fail(std::move(filename).error());
  auto total = read_optional_u64(args, "total");
  if (!total) return fail(std::move(total).error());
  return UpdateBeginArgs{std::string(*filename), total->value_or(0)};
}

Result<UpdateChunkArgs> read_update_chunk_args(const CommandArgs& args) {
  auto data = read_text(args, "data");
  if (!data) return fail(std::move(data).error());
  return UpdateChunkArgs{*data};
}

std::optional<InstallerKind> installer_kind(std::string_view name) {
  if (ends_with_lower(name, ".exe")) return InstallerKind::Exe;
  if (ends_with_lower(name, ".msi")) return InstallerKind::Msi;
  if (ends_with_lower(name, ".appimage")) return InstallerKind::AppImage;
  if (ends_with_lower(name, ".deb")) return InstallerKind::Deb;
  return std::nullopt;
}

Result<std::string> clean_installer_name(std::string_view filename) {
  const auto last_separator = filename.find_last_of("/\\");
  if (last_separator != std::string_view::npos) filename.remove_prefix(last_separator + 1);
  std::string name;
  for (char c : filename) {
    if (kept_in_name(c)) name += c;
  }
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return fail("bad installer name");
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > LONGEST_NAME) return fail("bad installer name");
  if (!installer_kind(name)) return fail("unsupported installer kind");
  return name;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent >= 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

nlohmann::ordered_json progress_payload(const UpdateProgress& progress) {
  nlohmann::ordered_json payload;
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return payload;
}

Result<std::string> update_begin(UpdateSlot& slot, const UpdateBeginArgs& args) {
  auto name = clean_installer_name(args.filename);
  if (!name) return fail(std::move(name).error());

  std::error_code error;
  const auto temp = std::filesystem::temp_directory_path(error);
  if (error) return fail(error_code_text(error));
  const auto folder = temp / DOWNLOAD_FOLDER;
  auto made = make_private_folder(folder);
  if (!made) return fail(std::move(made).error());
  // The cleaned name holds no separator and is no dot name, so the file stays in the folder;
  // a link in its place is not followed.
  const auto path = folder / *name;
  OwnedFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file) return fail(last_os_error_text());

  {
    std::lock_guard hold(slot.lock);
    slot.record = UpdateRecord{path, args.total, 0, std::move(file), {}};
  }
  return lossy_utf8(path.native());
}

Result<std::uint64_t> update_chunk(UpdateSlot& slot, std::string_view data,
                                   const std::function<void(const UpdateProgress&)>& emit_progress) {
  UpdateProgress progress;
  {
    std::lock_guard hold(slot.lock);
    // The piece is decoded before the record is looked at: bad base64 is reported first.
    std::vector<std::uint8_t> no_record;
    std::vector<std::uint8_t>& bytes = slot.record ? slot.record->piece : no_record;
    if (!decode_base64_into(data, bytes)) return fail("bad base64");
    if (!slot.record) return fail("no download in progress");
    UpdateRecord& record = *slot.record;
    auto open = open_download(record);
    if (!open) return fail(std::move(open).error());
    auto appended = append_all(record.file.get(), bytes.data(), bytes.size());
    if (!appended) {
      // Part of the piece may be written: cut it off, so that the page can send the piece
      // again and the next one lands at received.
      (void)cut_to(record.file.get(), record.received);
      return fail(std::move(appended).error());
    }
    record.received += bytes.size();
    progress.received = record.received;
    progress.total = record.total;
  }
  progress.percent = progress_percent(progress.received, progress.total);
  emit_progress(progress);
  return progress.received;
}

Result<std::string> update_install(UpdateSlot& slot, const std::function<void()>& hand_over) {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  {
    std::lock_guard hold(slot.lock);
    if (!slot.record) return fail("no download in progress");
    // A file still open for writing cannot be executed (ETXTBSY).
    slot.record->file.reset();
    path = slot.record->path;
    total = slot.record->total;
    received = slot.record->received;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_size <= 0 ||
      static_cast<std::uint64_t>(info.st_size) != received) {
    return fail("incomplete download");
  }
  if (total != 0 && total != received) return fail("size mismatch");

  // Begin only records names of the four kinds; anything else goes to xdg-open.
  const auto kind = installer_kind(path.filename().native()).value_or(InstallerKind::Deb);
  auto started = start_installer(path, kind);
  if (!started) return fail("Failed to start installer: " + started.error());
  hand_over();
  return lossy_utf8(path.native());
}

}  // namespace kavro
