// libFuzzer target: the installer's file-name cleaning and the download file it makes.
// Whatever name a page sends, the file is made directly in the download folder, under a
// name that is never "." or "..", holds no "/" and no NUL, and is of a known kind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/update.h"

namespace {

std::filesystem::path g_folder;

[[noreturn]] void fault(const char* what, std::string_view name) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

bool kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A temporary folder of the run's own, so the download folder is made fresh in it; it
  // goes when the run ends.
  static std::string scratch =
      (std::filesystem::temp_directory_path() / "kavro-installer-fuzz-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) std::abort();
  ::setenv("TMPDIR", scratch.c_str(), 1);
  g_folder = std::filesystem::path(scratch) / "kavro-update";
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string filename(reinterpret_cast<const char*>(data), size);
  const auto cleaned = kavro::clean_installer_name(filename);
  if (!cleaned) {
    if (cleaned.error() != "bad installer name" && cleaned.error() != "unsupported installer kind")
      fault("unexpected failure text", cleaned.error());
    return 0;
  }
  const std::string& name = *cleaned;
  if (name.empty() || name.size() > 128) fault("length out of bounds", name);
  if (name == "." || name == "..") fault("a dot name", name);
  for (char c : name) {
    if (!kept(c)) fault("a character outside [A-Za-z0-9._-]", name);
  }
  if (name.front() == '.' || name.back() == '.') fault("a dot at an end", name);
  if (!kavro::installer_kind(name)) fault("no installer kind", name);

  // The real command: the file it makes is the cleaned name, directly in the folder.
  kavro::UpdateSlot slot;
  const auto path = kavro::update_begin(slot, {filename, 0});
  if (!path) fault("update_begin failed", path.error());
  const std::filesystem::path made(*path);
  if (made.parent_path() != g_folder || made.filename() != name) fault("file outside the folder", *path);
  struct stat info {};
  if (::lstat(made.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) fault("no regular file made", *path);
  ::unlink(made.c_str());
  return 0;
}
