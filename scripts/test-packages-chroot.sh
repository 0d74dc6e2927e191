#!/bin/bash
# Runs inside the clean Debian 12 root of scripts/test-packages.sh, once per
# phase: install (network), run (loopback only), purge. Writes PASS/FAIL lines.
# Usage (in the root): checks.sh install|run|purge
set -u
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
pass() { echo "PASS $1"; }
fail() { echo "FAIL $1"; }
t0=$SECONDS
took() { echo "TIME $1 took $((SECONDS - t0)) s"; t0=$SECONDS; }
apt_get() { apt-get -y -q -o Dpkg::Use-Pty=0 "$@"; }
unit=/lib/systemd/system/vetrio-service.service
desktop=/usr/share/applications/com.vetrio.desktop.desktop

case "$1" in
install)
  apt_get update >/dev/null || { fail "apt-get update in the clean root"; exit 1; }
  # The tools the checks use; not what the packages need.
  apt_get install --no-install-recommends xvfb xdotool x11-utils curl >/dev/null ||
    { fail "installing the test tools in the clean root"; exit 1; }
  took "apt-get update and the test tools"
  cd /tmp/debs
  # Recommends (a CJK font) are left out to keep the download small.
  if apt_get install --no-install-recommends ./vetrio_*.deb ./vetrio-service_*.deb >/tmp/install.txt 2>&1; then
    pass "apt-get install ./vetrio_*.deb ./vetrio-service_*.deb in a clean Debian 12"
  else
    cat /tmp/install.txt
    fail "apt-get install ./vetrio_*.deb ./vetrio-service_*.deb in a clean Debian 12"
    exit 1
  fi
  took "installing the two packages and their dependencies"
  dpkg -L vetrio vetrio-service | sort -u >/tmp/installed-files.txt
  if getent passwd vetrio-service | grep -q ':/var/lib/vetrio-service:/usr/sbin/nologin$' &&
    [ "$(stat -c '%U %a' /var/lib/vetrio-service)" = "vetrio-service 700" ]; then
    pass "the service's system user and its private data folder /var/lib/vetrio-service"
  else
    fail "the service's user and data folder: $(getent passwd vetrio-service) / $(stat -c '%U %a' /var/lib/vetrio-service 2>&1)"
  fi
  ;;
run)
  # The service as its unit starts it: the unit's Environment=, then the
  # EnvironmentFile=, then ExecStart= with ${VAR} expanded, as its user.
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  env_line=$(sed -n 's/^Environment=//p' "$unit")
  env_file=$(sed -n 's/^EnvironmentFile=-\{0,1\}//p' "$unit")
  user=$(sed -n 's/^User=//p' "$unit")
  rm -f /tmp/service.log
  (
    set -a
    eval "$env_line"
    [ -f "$env_file" ] && . "$env_file"
    set +a
    umask 077
    eval "exec setpriv --reuid=$user --regid=$user --init-groups --inh-caps=-all $exec_start" 2>/tmp/service.log
  ) &
  service=$!
  listen=$(set -a; eval "$env_line"; [ -f "$env_file" ] && . "$env_file"; echo "$VETRIO_LISTEN")
  health=""
  for _ in $(seq 100); do
    health=$(curl -fsS "http://$listen/api/health" 2>/dev/null) && break
    sleep 0.1
  done
  if [ -n "$health" ]; then
    pass "the packaged service, started as its unit does as $user, answers http://$listen/api/health: $health"
  else
    fail "the packaged service answers /api/health (log: $(cat /tmp/service.log))"
  fi
  owners=$(stat -c '%U %a %n' /var/lib/vetrio-service/* 2>/dev/null | sort | tr '\n' ';')
  if grep -q "vetrio-service 600 /var/lib/vetrio-service/vetrio.db;" <<<"$owners" &&
    grep -q "vetrio-service 600 /var/lib/vetrio-service/service.key;" <<<"$owners"; then
    pass "its database and key are in /var/lib/vetrio-service, its user's only"
  else
    fail "its database and key in /var/lib/vetrio-service: $owners"
  fi
  kill -TERM "$service"
  wait "$service"
  status=$?
  if [ $status -eq 0 ]; then pass "SIGTERM stops the service with status 0"; else fail "SIGTERM: status $status"; fi
  took "the service"

  # The client from the .desktop file's Exec line (field codes dropped), as a
  # desktop user, on a virtual X screen.
  id tester >/dev/null 2>&1 || useradd --create-home tester
  Xvfb :42 -screen 0 1280x900x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e /tmp/.X11-unix/X42 ] && break; sleep 0.1; done
  exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -1 | sed 's/ *%[fFuUdDnNickvm]//g')
  (cd /home/tester && exec setpriv --reuid=tester --regid=tester --init-groups \
    env -i HOME=/home/tester USER=tester DISPLAY=:42 PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR=/tmp/tester-runtime $exec_line) >/tmp/client.log 2>&1 &
  client=$!
  window=""
  for _ in $(seq 300); do
    window=$(DISPLAY=:42 xdotool search --name '^理迅$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    kill -0 "$client" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$window" ]; then
    size=$(DISPLAY=:42 xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    pass "\"$exec_line\" from the installed .desktop file opens the window 理迅 ($size)"
    # Docks match the window to its menu entry by this class.
    wm_class=$(DISPLAY=:42 xprop -id "$window" WM_CLASS)
    startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
    if grep -q "\"$startup_class\"" <<<"$wm_class"; then
      pass "the window's class matches the .desktop file's StartupWMClass=$startup_class"
    else
      fail "the window's class ($wm_class) matches StartupWMClass=$startup_class"
    fi
  else
    fail "\"$exec_line\" opens the window 理迅 (client log: $(head -c 600 /tmp/client.log))"
  fi
  kill "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
  took "the client"
  ;;
purge)
  if apt_get purge vetrio vetrio-service >/tmp/purge.txt 2>&1; then
    pass "apt-get purge vetrio vetrio-service"
  else
    cat /tmp/purge.txt
    fail "apt-get purge vetrio vetrio-service"
  fi
  left=""
  for p in vetrio vetrio-service; do
    st=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)
    [ -n "$st" ] && [ "$st" != not-installed ] && left+=" $p:$st"
    [ -n "$(dpkg -L "$p" 2>/dev/null)" ] && left+=" dpkg -L $p"
  done
  while IFS= read -r f; do
    # Folders shared with other packages (/usr, /usr/share/icons, ...) stay.
    if [ -e "$f" ] && [ ! -d "$f" ]; then left+=" $f"; fi
    if [ -d "$f" ] && [ -z "$(ls -A "$f")" ] && ! dpkg -S "$f" >/dev/null 2>&1; then left+=" $f(empty folder)"; fi
  done </tmp/installed-files.txt
  [ -e /var/lib/vetrio-service ] && left+=" /var/lib/vetrio-service"
  [ -e /etc/default/vetrio-service ] && left+=" /etc/default/vetrio-service"
  if [ -z "$left" ]; then
    pass "after purge nothing of either package is left (files, data, settings, dpkg's records)"
  else
    fail "after purge, left:$left"
  fi
  ;;
esac
