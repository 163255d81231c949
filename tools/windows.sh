#!/usr/bin/env bash
# Cross-builds the Windows targets with mingw-w64 and runs their tests under Wine, inside
# the e2e sandbox (its loopback web host answers as app.kavro.io, its CA is trusted).
#
#   bash tools/windows.sh            install, build what Debian lacks, configure, build, test
#   bash tools/windows.sh --build    the same without the tests
#   bash tools/windows.sh -- ARGS    ARGS go to ctest (for example -R Vault)
#
# What Debian has no mingw build of (ICU's common library, GoogleTest) is built once into
# the cache, ${XDG_CACHE_HOME:-$HOME/.cache}/kavro-windows (KAVRO_WINDOWS_CACHE overrides),
# and kept there: a second run does not build it again. The build folder is build-windows/
# (KAVRO_WINDOWS_BUILD overrides). Every test run gets a fresh private Wine prefix.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${KAVRO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavro-windows}
build=${KAVRO_WINDOWS_BUILD:-$repo/build-windows}
prefix=$cache/prefix
jobs=$(nproc)
triple=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
icu_version=72.1
# Raise when a recipe below changes, so that a cache built the old way is built again.
icu_recipe=1
gtest_recipe=1

log() { echo "windows: $*" >&2; }

# Inside the sandbox: a private Wine prefix, the host broker, then the tests.
if [ "${1:-}" = "__inside-sandbox" ]; then
  shift
  wine_home=$(mktemp -d "${TMPDIR:-/tmp}/kavro-wine.XXXXXX")
  export HOME=$wine_home/home WINEPREFIX=$wine_home/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$HOME"
  broker_pid=""
  cleanup() {
    [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null
    wineserver -k 2>/dev/null || true
    rm -rf "$wine_home"
  }
  trap cleanup EXIT
  wineboot --init >/dev/null 2>&1 || { log "wineboot failed"; exit 70; }
  # Wine takes a process's UI language from LC_ALL: the tests' locales, made privately.
  export KAVRO_TEST_LOCPATH=$wine_home/locales
  mkdir -p "$KAVRO_TEST_LOCPATH"
  for locale in fa_IR en_US ar_EG; do
    localedef -i "$locale" -f UTF-8 "$KAVRO_TEST_LOCPATH/$locale.UTF-8" >/dev/null 2>&1 || true
  done
  # Windows tests start loopback web hosts through this broker: Wine cannot hand a
  # Windows process's pipes to a Linux program.
  ready=$wine_home/broker.port
  python3 "$repo/testing/web_host_broker.py" \
    --cert "$KAVRO_E2E_DIR/server.pem" --key "$KAVRO_E2E_DIR/server.key" --port-file "$ready" &
  broker_pid=$!
  for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
  [ -s "$ready" ] || { log "the web host broker did not start"; exit 70; }
  export KAVRO_WEB_HOST_BROKER=$(cat "$ready")
  status=0
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || status=$?
  exit "$status"
fi

if [ "${1:-}" = "__private-tmp" ]; then
  shift
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  export TMPDIR=/tmp
  exec bash "$repo/e2e/sandbox.sh" bash "$repo/tools/windows.sh" __inside-sandbox "$@"
fi

run_tests=1
ctest_args=()
while (($#)); do
  case "$1" in
    --build) run_tests=0 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) log "unknown argument $1"; exit 64 ;;
  esac
  shift
done

# Debian's packages: the cross compiler, Wine, the source of GoogleTest and dpkg-source.
packages=(g++-mingw-w64-x86-64-posix wine dpkg-dev googletest locales cmake ninja-build python3 openssl)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  log "installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$cache" "$prefix/include" "$prefix/lib"

# ICU's common library (character properties, UTF-8 macros) from Debian's own source
# package, with the stub data library: the Windows targets use no ICU data file.
icu_stamp=$prefix/.icu-$icu_version-$icu_recipe
if [ ! -e "$icu_stamp" ]; then
  log "building ICU $icu_version for $triple"
  work=$cache/icu-work
  rm -rf "$work"
  mkdir -p "$work/lists/partial"
  # Debian's source index, in a list of our own: the machine's apt setup stays as it is.
  printf 'deb-src http://deb.debian.org/debian bookworm main\n' >"$work/sources.list"
  mkdir -p "$work/cache/archives/partial"
  apt_opts=(-qq -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
  [ "$(id -u)" -ne 0 ] || apt_opts+=(-o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only icu)
  (cd "$work" && dpkg-source -x --no-check ./icu_*.dsc src >/dev/null)
  # A native configure gives the cross build its description of the build machine.
  mkdir -p "$work/native" "$work/cross/lib" "$work/cross/bin"
  (cd "$work/native" && ../src/source/configure --disable-tests --disable-samples \
     --disable-extras --disable-icuio --disable-layoutex >configure.log 2>&1 &&
     make config/icucross.mk config/icucross.inc >/dev/null)
  (cd "$work/cross" && ../src/source/configure --host=$triple --with-cross-build="$work/native" \
     --enable-static --disable-shared --disable-tests --disable-samples --disable-extras \
     --disable-icuio --disable-layoutex --disable-tools --prefix="$prefix" \
     CC=$triple-gcc-posix CXX=$triple-g++-posix CFLAGS=-O2 CXXFLAGS="-O2 -std=c++17" \
     >configure.log 2>&1 &&
     make -j"$jobs" -C stubdata >make.log 2>&1 && make -j"$jobs" -C common >>make.log 2>&1 &&
     make -C stubdata install >>make.log 2>&1 && make -C common install >>make.log 2>&1) ||
    { tail -30 "$work/cross/make.log" "$work/cross/configure.log" >&2 || true; log "ICU failed"; exit 1; }
  rm -rf "$work"
  touch "$icu_stamp"
fi

# GoogleTest from Debian's source of it.
gtest_stamp=$prefix/.gtest-$(dpkg-query -W -f='${Version}' googletest)-$gtest_recipe
if [ ! -e "$gtest_stamp" ]; then
  log "building GoogleTest for $triple"
  work=$cache/gtest-work
  rm -rf "$work"
  cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=OFF \
    >/dev/null
  cmake --build "$work" --parallel "$jobs" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
  touch "$gtest_stamp"
fi

# Header-only libraries from Debian's packages, seen alone (never all of /usr/include).
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DKAVRO_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$jobs"
((run_tests)) || exit 0
# Wine keeps its server's socket under /tmp: as root the tests get a /tmp of their own,
# so that nothing of theirs is left there.
if [ "$(id -u)" -eq 0 ] && [[ "$build" != /tmp/* ]] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private bash "$repo/tools/windows.sh" __private-tmp "${ctest_args[@]}"
fi
exec bash "$repo/e2e/sandbox.sh" bash "$repo/tools/windows.sh" __inside-sandbox "${ctest_args[@]}"
