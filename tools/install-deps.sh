#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the shell needs.
set -euo pipefail
packages=(
  # build
  cmake ninja-build g++ pkg-config
  libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libicu-dev libasio-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  # the Debian package and its checks
  dpkg-dev lintian appstream desktop-file-utils
  # the C++ style (.clang-format, checked by the tests) and its naming checks (.clang-tidy)
  clang-format-14 clang-tidy-14
  # the fuzz targets: clang with its sanitizer and libFuzzer run-time libraries
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # run time: what the program uses beside the libraries it links (TLS for WebKit, the
  # accessibility bus, xdg-open for downloaded packages); only recommended by the
  # libraries, so --no-install-recommends would leave them out
  glib-networking at-spi2-core xdg-utils
  # tests: displays (X11, and Wayland through Weston's headless back end), window manager,
  # private session bus, keyring, TLS, namespaces
  xvfb xauth openbox weston dbus gnome-keyring libsecret-tools
  openssl ca-certificates iproute2 util-linux procps psmisc
  python3 x11-utils imagemagick curl
  # the include and format checks list the tracked files
  git
  # the page script's tests and the URL parser's reference
  nodejs
  # speech
  speech-dispatcher speech-dispatcher-espeak-ng
  # the offline page's antenna sign
  fonts-noto-color-emoji
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps: installing ${#missing[@]} missing Debian packages needs root or sudo: run this as root, or install sudo" >&2
      exit 1
    fi
    SUDO=sudo
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
