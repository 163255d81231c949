// acquire_device_lock + DeviceLock::release, uncontended. Goal: median < 200 us.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shared_signin/dir.h"

int main() {
  // mkdtemp overwrites the X's in place, so afterwards this string holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "kavro-lock-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  // An odd count gives a true middle: after sorting, index 1000 has 1000 samples on either side.
  const int runs = 2001;
  std::vector<double> pair_us, stat_us;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    // The directory is new and private to this run, so no wait is allowed and a refusal ends the
    // benchmark.
    auto lock = kavro::signin::acquire_device_lock(dir, std::chrono::milliseconds(0));
    if (!lock) return 1;
    // Released explicitly to fall inside the timed span; the destructor would run after the sample
    // was taken.
    lock->release();
    pair_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // Reference: one metadata read of the same directory.
    start = std::chrono::steady_clock::now();
    std::error_code ec;
    (void)std::filesystem::status(dir, ec);
    stat_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(pair_us.begin(), pair_us.end());
  std::sort(stat_us.begin(), stat_us.end());
  std::printf("acquire+release: median %.1f us over %d runs (goal < 200 us)\n", pair_us[runs / 2], runs);
  std::printf("one stat:        median %.1f us (reference)\n", stat_us[runs / 2]);
  std::filesystem::remove_all(dir);
  return 0;
}
