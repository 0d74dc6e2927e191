#!/usr/bin/env bash
# Runs a command beside a Secret Service: gnome-keyring-daemon, with a fresh
# login keyring unlocked by a throwaway password, on the current session bus.
# Run it inside dbus-run-session. The daemon is stopped when the command ends.
# Usage: tests/host/with-keyring.sh COMMAND [ARG...]
set -uo pipefail

keyring_dir=$(mktemp -d)
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null; wait "$daemon_pid" 2>/dev/null; fi
  rm -rf "$keyring_dir"
}
trap cleanup EXIT

# The keyring files go to a folder of their own, not to the user's keyrings.
# --unlock reads the password from stdin and, with no keyring yet, creates the
# login keyring with it, which then serves as the default collection.
printf 'vetrio-test' | XDG_DATA_HOME="$keyring_dir/data" XDG_RUNTIME_DIR="$keyring_dir" \
  gnome-keyring-daemon --foreground --unlock --components=secrets \
  --control-directory="$keyring_dir/control" >"$keyring_dir/env" 2>"$keyring_dir/log" &
daemon_pid=$!

has_secret_service() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
  has_secret_service && break
  if ! kill -0 "$daemon_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! has_secret_service; then
  echo "with-keyring: gnome-keyring-daemon did not start:" >&2
  cat "$keyring_dir/log" >&2
  exit 1
fi

"$@"
