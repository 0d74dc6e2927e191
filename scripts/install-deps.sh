#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the client and the service need.
# Usage: scripts/install-deps.sh [run|test]   (test adds the test-only packages)
set -euo pipefail
mode="${1:-test}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

build=(build-essential cmake pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev
       libsecret-1-dev libsodium-dev gnome-keyring dbus dbus-x11 libglib2.0-bin
       at-spi2-core  # the accessibility bus GTK and WebKit connect to (without it they warn at start)
       fonts-noto-cjk fonts-noto-color-emoji ca-certificates
       libboost1.81-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libglib2.0-dev libcurl4-openssl-dev libpq-dev
       libicu-dev  # ICU: the Chinese calendar of the offline parser's lunar holidays
       libvips-dev  # the service decodes pictures and makes their thumbnails with libvips
       libical-dev  # the service's calendar export and CalDAV
       libpugixml-dev  # the WebDAV XML of CalDAV requests
       zlib1g-dev)  # the service compresses list answers in gzip
tests=(libgtest-dev libgmock-dev xvfb xauth webkit2gtk-driver xclip chromium
       python3-pyatspi  # tests/host/atspi_tree.py reads the window's accessibility tree
       python3-dbusmock  # tests/host/reminders.test.mjs: the notification server it talks to
       imagemagick curl procps x11-utils xdotool wrk
       librsvg2-bin  # rsvg-convert: renders icons/icon.svg (the icons target and its test, the web app's icons)
       clang libclang-rt-dev  # clang: the libFuzzer harnesses (scripts/fuzz.sh)
       postgresql-15  # the PostgreSQL store's tests start their own server (initdb, pg_ctl)
       e2fsprogs mount  # the service's disk-full and read-only file-system tests
       vdirsyncer todoman python3-caldav  # real CalDAV clients against the service (tests/service/caldav_clients_test.py)
       lintian debootstrap desktop-file-utils appstream systemd iproute2 strace)  # scripts/test-packages.sh
windows=(mingw-w64 wine wine64 nsis)

pkgs=("${build[@]}")
if [ "$mode" = test ]; then pkgs+=("${tests[@]}" "${windows[@]}"); fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  pkgs+=(nodejs npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # Another apt or dpkg (an unattended upgrade, a software centre) may hold the lock: wait for it.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${lock[@]}" update -qq
  $SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
