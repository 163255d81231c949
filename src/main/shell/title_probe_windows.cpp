// Prints window_title() as this process sees the user's UI language: the title tests
// start it with the LC_ALL that Wine takes the UI language from.
#include <cstdio>

#include "shell/window_title.h"

int main() {
  std::fputs(kavro::window_title().c_str(), stdout);
  return 0;
}
