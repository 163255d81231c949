#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as a user would get it: lintian
# finds no error, the AppStream metadata and the desktop entry validate, every icon shows
# the window icon's picture, every shared library the executable links comes from a package
# it depends on, and the executable unpacked from it reports the shared sign-in state from
# the Secret Service of a private session and opens the panel of the sandbox's web host.
#
#   bash packaging/check_package.sh BUILD_DIR ICON_EXPORT VAULT_SERVICE
set -euo pipefail
build_dir=$1
icon_export=$2
vault_service=$3
here=$(cd "$(dirname "$0")" && pwd)
app_id=io.kavro.desktop.booking-slotra

work=$(mktemp -d "${TMPDIR:-/tmp}/kavro-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_package: $*" >&2
  exit 1
}

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# Tags of level error fail the check; warnings are shown.
lintian_status=0
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ $lintian_status -eq 0 ] || fail "lintian reports errors (exit $lintian_status)"

root=$work/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/kavro-booking-slotra
[ -x "$exe" ] || fail "no executable at /usr/bin/kavro-booking-slotra"
# Where the executable looks for it: ../lib/kavro-webview/ from its own folder.
[ -f "$root/usr/lib/kavro-webview/libkavro-page-extension.so" ] || fail "no page extension"

appstreamcli validate --no-net --explain "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli validate failed"
desktop_file=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop_file" || fail "desktop-file-validate failed"
# What the entry and the metadata name is in the package.
entry() { sed -n "s/^$1=//p" "$desktop_file"; }
exec_line=$(entry Exec)
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
icon=$(entry Icon)
[ -f "$root/usr/share/icons/hicolor/128x128/apps/$icon.png" ] || fail "Icon=$icon is not installed"
grep -qF "<icon type=\"stock\">$icon</icon>" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metadata names another icon than $icon"

# Icons: size, and the picture sampled back down to 16 x 16 equals the window icon.
"$icon_export" --rgba >"$work/window-icon.rgba"
same_picture() {  # FILE[FRAME] SIDE
  local side
  side=$(identify -format '%w %h' "$1")
  [ "$side" = "$2 $2" ] || fail "$1 is $side, not $2 x $2"
  convert "$1" -sample 16x16 -depth 8 rgba:"$work/sampled.rgba"
  cmp -s "$work/sampled.rgba" "$work/window-icon.rgba" || fail "$1 does not show the window icon"
}
hicolor=$root/usr/share/icons/hicolor
same_picture "$hicolor/32x32/apps/$app_id.png" 32
same_picture "$hicolor/128x128/apps/$app_id.png" 128
same_picture "$hicolor/128x128@2/apps/$app_id.png" 256
same_picture "$hicolor/512x512/apps/$app_id.png" 512
ico=$root/usr/share/kavro-booking-slotra/$app_id.ico
sides=$(identify -format '%w ' "$ico")
[ "$sides" = "16 32 48 256 " ] || fail "$ico holds sizes $sides"
frame=0
for side in $sides; do
  same_picture "$ico[$frame]" "$side"
  frame=$((frame + 1))
done

# Depends names the package of every library that a program or module of it needs directly.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')  # package names, one a line
libraries=$(ldconfig -p)
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  for soname in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v n="$soname" '$1 == n {print $NF; exit}' <<<"$libraries")
    [ -n "$path" ] || fail "$soname is not found on this machine"
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null ||
      dpkg -S "$(readlink -f "$path")") || fail "no package owns $path"
    package=${owner%%:*}
    grep -qxF "$package" <<<"$depended" ||
      fail "${file#"$root"} links $soname of $package, which is not in Depends"
  done
done < <(find "$root" -type f -print0)

# The unpacked executable in a keyring of its own: signed out, then signed in once the
# shared record is there.
mkdir -m 700 "$work/signin"
KAVRO_SIGNIN_DIR=$work/signin bash "$here/../tools/with-keyring.sh" --private bash -c '
  set -u
  exe=$1 service=$2
  expect_state() {
    local out
    out=$("$exe" --kavro-signin-state) || { echo "the state mode exited with $?" >&2; return 1; }
    [ "$out" = "shared sign-in: $1" ] || { echo "the state mode said \"$out\", not $1" >&2; return 1; }
  }
  expect_state "signed out" || exit 1
  printf %s "{\"v\":1,\"user_id\":\"u-42\",\"refresh_token\":\"rt-stored-0123456789\",\"updated_at\":1000}" |
    secret-tool store --label="Kavro shared sign-in" \
      service "$service" username shared || exit 1
  expect_state "signed in"
' _ "$exe" "$vault_service" || fail "the unpacked executable's state mode"

# The window run of the unpacked executable, against the local web host of the sandbox
# (under X11, whose window class it checks).
KAVRO_E2E_DISPLAY=x11 KAVRO_SHELL=$exe KAVRO_DESKTOP_ENTRY=$desktop_file KAVRO_E2E_ARTIFACTS=$build_dir/e2e-artifacts \
  bash "$here/../e2e/sandbox.sh" python3 "$here/test_installed.py" ||
  fail "the unpacked executable's window run"
echo "check_package: all checks passed"
