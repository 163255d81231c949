// A module planted by the loader's tests under the desktop module's name: loading it
// leaves a mark in the file named by KAVRO_PLANTED_MARK.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leave_mark() {
  if (const char* path = std::getenv("KAVRO_PLANTED_MARK")) {
    if (std::FILE* mark = std::fopen(path, "w")) std::fclose(mark);
  }
}

extern "C" __attribute__((visibility("default"))) int kavro_desktop_run(int, char**) { return 42; }
