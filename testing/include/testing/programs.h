// Test helper: a private folder of recording stand-in programs placed first on PATH.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace kavro::testing {

class ProgramFolder {
 public:
  ProgramFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavro-programs-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    log_ = dir_ / "calls.log";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only this folder: a program missing here cannot be found at all.
    setenv("PATH", dir_.c_str(), 1);
  }
  ~ProgramFolder() {
    setenv("PATH", old_path_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A program that appends "name" and one "<arg>" line per argument to the log, then
  // exits with `code`.
  void add_recorder(const std::string& name, int code = 0) {
    add_script(name, "printf '%s\\n' '" + name + "' >>'" + log_.string() +
                         "'\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\" >>'" + log_.string() +
                         "'; done\nexit " + std::to_string(code) + "\n");
  }

  void add_script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits until the log holds `needle` (for children nobody waits for); gives the log.
  std::string log_when_holding(const std::string& needle) const {
    for (int i = 0; i < 2000 && log().find(needle) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return log();
  }

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  std::string old_path_;
};

}  // namespace kavro::testing
