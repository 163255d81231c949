#!/usr/bin/env bash
# Runs CMD in a private mount and network namespace that answers as the product's web
# hosts: loopback only (plus 192.0.2.1/32, so that getaddrinfo's AI_ADDRCONFIG keeps IPv4,
# and a default route, so that GLib's network monitor reports online), a hosts file that
# maps the product's and a few foreign names to 127.0.0.1, a resolver that refuses every
# other name at once, and a test CA trusted through the system bundle by WebKit (GnuTLS)
# and libcurl (OpenSSL) alike. Inside, tools/with-session.sh gives CMD its own display
# (Xvfb + openbox, or Weston with KAVRO_E2E_DISPLAY=wayland), D-Bus bus, keyring and HOME.
#
#   bash e2e/sandbox.sh CMD [ARGS...]
#
# CMD sees KAVRO_E2E_SANDBOX=1 and KAVRO_E2E_DIR, a folder holding:
#   hosts              the hosts file seen at /etc/hosts (rewrite it in place to change names)
#   ca.pem             the test CA
#   server.pem/.key    a certificate of the test CA for every name of the hosts file
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

# Names that resolve to the local web host; the product's own and some foreign ones.
HOST_NAMES=(
  app.kavro.io www.kavro.io kavro.io deep.sub.kavro.io other.kavro.io
  foreign.example app.kavro.io.evil.example kavro.io.evil.example
)

if [ "${1:-}" != "__inside-namespace" ]; then
  if [ $# -eq 0 ]; then
    echo "usage: sandbox.sh CMD [ARGS...]" >&2
    exit 64
  fi
  unshare_args=(--mount --net --fork --propagation private)
  # Without root, a user namespace maps us to root inside.
  [ "$(id -u)" -eq 0 ] || unshare_args+=(--map-root-user)
  exec unshare "${unshare_args[@]}" bash "${BASH_SOURCE[0]}" __inside-namespace "$@"
fi
shift

die() { echo "sandbox: $*" >&2; exit 70; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kavro-e2e.XXXXXX") || die "no temporary folder"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# Network: loopback with a non-loopback address and a default route through it.
ip link set lo up || die "cannot bring lo up"
ip addr add 192.0.2.1/32 dev lo || die "cannot add 192.0.2.1 to lo"
ip route add default dev lo || die "cannot add a default route"

# Names.
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost ip6-loopback"
  for name in "${HOST_NAMES[@]}"; do echo "127.0.0.1 $name"; done
} >"$work/hosts"
chmod 644 "$work/hosts"
# Nothing listens on port 53 here: every name outside the hosts file fails at once.
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
mount --bind "$work/hosts" /etc/hosts || die "cannot mount the hosts file"
mount --bind "$work/resolv.conf" /etc/resolv.conf || die "cannot mount resolv.conf"

# Test CA and a server certificate for every name above.
san=""
for name in "${HOST_NAMES[@]}"; do san+="DNS:$name,"; done
san+="DNS:localhost,IP:127.0.0.1,IP:192.0.2.1"
(
  cd "$work" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout ca.key -out ca.pem -days 2 -subj "/CN=Kavro e2e test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout server.key -out server.csr -subj "/CN=app.kavro.io" &&
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$san" >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -out server.pem -days 2 -extfile server.ext
) >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; die "cannot make the test CA"; }
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/ca-bundle.crt"
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt || die "cannot mount the CA bundle"

# X sockets of this namespace only (abstract sockets are per network namespace already).
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || die "cannot mount /tmp/.X11-unix"
# Xvfb compiles its keymap to /var/lib/xkb/server-DISPLAY.xkm; sandboxes side by side use
# the same display numbers and would overwrite each other's file while starting.
mkdir -p /var/lib/xkb
mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb || die "cannot mount /var/lib/xkb"

export KAVRO_E2E_SANDBOX=1
# No accessibility bus: it only adds processes and noise here.
export NO_AT_BRIDGE=1
export KAVRO_E2E_DIR="$work"
# A proxy of the caller would take every request away from the local host.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

# The display server: X11 (Xvfb and openbox) unless KAVRO_E2E_DISPLAY is "wayland" (Weston).
case "${KAVRO_E2E_DISPLAY:-x11}" in
  x11) display_args=(--wm --nolock) ;;
  wayland) display_args=(--wayland) ;;
  *) die "KAVRO_E2E_DISPLAY must be x11 or wayland" ;;
esac
bash "$repo/tools/with-session.sh" "${display_args[@]}" "$@"
exit $?
