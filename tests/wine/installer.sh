#!/usr/bin/env bash
# The Windows installer under wine: builds BUILD/vetrio-setup-VERSION.exe
# (scripts/build-installer.sh), then, in a fresh prefix: without a WebView2
# runtime the installer's first window is the message about it, with one (per
# user or per machine) the wizard; a silent installation (/S) puts the program,
# the Start-menu entry and the uninstall entry under HKCU in place; the silent
# uninstaller removes them and keeps the user's data, unless given /PURGE.
# Results: BUILD/installer-results/. Ends with "N passed, N failed".
# Usage: tests/wine/installer.sh [build folder, default build-win]
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build="${1:-build-win}"
results="$root/$build/installer-results"

source tests/tally.sh

for tool in wine wineserver makensis; do
  if ! command -v "$tool" >/dev/null; then
    fail "$tool is not installed (scripts/install-deps.sh test installs wine, wine64 and nsis)"
    finish
  fi
done
mkdir -p "$results"
rm -f "$results"/*.txt
echo "building the installer (log: $results/build.txt)"
if ! setup=$(timeout 1200 scripts/build-installer.sh "$build" 2>"$results/build.txt"); then
  tail -20 "$results/build.txt"
  fail "the installer builds"
  finish
fi
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' manifest.json | head -1)
check "the installer is $build/vetrio-setup-$version.exe" [ "$setup" = "$root/$build/vetrio-setup-$version.exe" ]
check "it asks for no administrator rights (asInvoker)" grep -aq 'level="asInvoker"' "$setup"
checks="$root/$build/vetrio-wine-checks.exe"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/vetrio-installer.XXXXXX")
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1
  rm -rf "$prefix"
}
trap cleanup EXIT
timeout 30 wineserver -p
if ! timeout 180 wineboot --init >"$results/prefix.txt" 2>&1; then
  fail "a fresh wine prefix ($prefix)"
  finish
fi
timeout 30 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
timeout 30 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
timeout 30 wineserver -k >/dev/null 2>&1
timeout 30 wineserver -w
timeout 30 wineserver -p

unix_path() { winepath -u "$(timeout 30 wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
local_app_data=$(unix_path '%LOCALAPPDATA%')
app_data=$(unix_path '%APPDATA%')
install_dir="$local_app_data/Programs/理迅"
shortcut="$app_data/Microsoft/Windows/Start Menu/Programs/理迅.lnk"
data_dir="$local_app_data/com.vetrio.desktop"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vetrio.desktop'
client_key='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
if [ -z "$local_app_data" ] || [ ! -d "$local_app_data" ]; then
  fail "the prefix's %LOCALAPPDATA% ($local_app_data)"
  finish
fi

# ---- WebView2 detection: which window comes first ------------------------------------
runtime_keys=("HKCU\\Software\\$client_key" "HKLM\\SOFTWARE\\WOW6432Node\\$client_key" "HKLM\\SOFTWARE\\$client_key")
clear_runtime() {
  local runtime_key
  for runtime_key in "${runtime_keys[@]}"; do timeout 30 wine reg delete "$runtime_key" /f >/dev/null 2>&1; done
}
# case name | registry key (empty: none) | pv | expected first window
cases=(
  "no runtime||-|webview2"
  "a removed runtime (pv 0.0.0.0)|HKCU\\Software\\$client_key|0.0.0.0|webview2"
  "an empty pv|HKCU\\Software\\$client_key||webview2"
  "runtime for this user|HKCU\\Software\\$client_key|120.0.2210.91|wizard"
  "runtime for the machine|HKLM\\SOFTWARE\\WOW6432Node\\$client_key|120.0.2210.91|wizard"
)
# One desktop for the whole section, as a user's session has (wine otherwise
# makes and closes one around each program).
timeout 300 wine "$checks" keep-desktop >"$results/keeper.txt" 2>&1 &
sleep 1
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name key pv expected <<<"$entry"
  n=$((n + 1))
  clear_runtime
  if [ -n "$key" ]; then timeout 30 wine reg add "$key" /v pv /d "$pv" /f >/dev/null 2>&1; fi
  timeout 60 wine "$setup" >"$results/window-$n.stdout.txt" 2>&1 &
  installer=$!
  timeout 40 wine "$checks" installer-window "$expected" >"$results/window-$n.txt" 2>&1
  wait $installer
  status=$?
  while IFS= read -r line; do
    case "$line" in
      PASS\ *) pass "$name: ${line#PASS }" ;;
      FAIL\ *) fail "$name: ${line#FAIL }" ;;
    esac
  done <"$results/window-$n.txt"
  if [ $status -ne 0 ] && [ $status -ne 124 ] && [ ! -e "$install_dir/vetrio.exe" ]; then
    pass "$name: Cancel ends the installer (status $status) with nothing installed"
  else
    fail "$name: Cancel ends the installer with nothing installed (status $status; 124: it hung)"
  fi
done
timeout 10 wine "$checks" keep-desktop-stop >/dev/null 2>&1
wait
clear_runtime

# ---- Silent installation ----------------------------------------------------------------
# The console shows Chinese as "??": values are read from an export (UTF-16).
reg_value() {  # reg_value <key> <name>: a string value's data, or nothing
  rm -f "$prefix/drive_c/key.reg"
  timeout 30 wine reg export "$1" 'C:\key.reg' /y >/dev/null 2>&1
  iconv -f UTF-16 -t UTF-8 "$prefix/drive_c/key.reg" 2>/dev/null | tr -d '\r' |
    sed -n "s/^\"$2\"=\"\(.*\)\"$/\1/p" | sed 's/\\\\/\\/g; s/\\"/"/g'
}
install_silently() {
  timeout 120 wine "$setup" /S >"$results/install-$1.txt" 2>&1
}
if install_silently 1; then
  pass "silent installation without a runtime (/S): status 0"
else
  fail "silent installation (/S): status $?"
fi
check "the program is in %LOCALAPPDATA%\\Programs\\理迅, as built" cmp -s "$install_dir/vetrio.exe" "$root/$build/vetrio.exe"
check "the uninstaller is beside it" test -f "$install_dir/uninstall.exe"
check "the Start-menu entry 理迅 is the user's" test -f "$shortcut"
win_install_dir=$(reg_value "$uninstall_key" InstallLocation)
values="$(reg_value "$uninstall_key" DisplayName)|$(reg_value "$uninstall_key" DisplayVersion)|$(reg_value "$uninstall_key" Publisher)"
if [ "$values" = "理迅|$version|vetrio" ] && [ "$(winepath -u "$win_install_dir" 2>/dev/null)" = "$install_dir" ] &&
  [ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$win_install_dir\\uninstall.exe\" /S" ] &&
  [ "$(reg_value "$uninstall_key" DisplayIcon)" = "\"$win_install_dir\\vetrio.exe\",0" ]; then
  pass "the uninstall entry under HKCU: 理迅 $version by vetrio, its folder, icon and quiet uninstaller"
else
  fail "the uninstall entry under HKCU: got $values, folder $win_install_dir"
  timeout 30 wine reg query "$uninstall_key" >"$results/uninstall-key.txt" 2>&1
fi
if timeout 30 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.vetrio.desktop' >/dev/null 2>&1; then
  fail "nothing is written for the whole machine (HKLM)"
else
  pass "nothing is written for the whole machine (HKLM)"
fi

# ---- Silent uninstallation: the user's data stays, unless /PURGE ----------------------
# The uninstaller copies itself away and runs from there: wait for its result.
wait_until_gone() {
  for _ in $(seq 150); do
    if [ ! -e "$install_dir" ] && [ ! -e "$shortcut" ] && ! timeout 30 wine reg query "$uninstall_key" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}
mkdir -p "$data_dir/EBWebView/Default"
echo "session" >"$data_dir/EBWebView/Default/Local Storage"
# 开机时启动 turned on, and off again in Task Manager, as the client and Windows leave them.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
approved_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
timeout 30 wine reg add "$run_key" /v com.vetrio.desktop /d "\"$win_install_dir\\vetrio.exe\" --in-tray" /f >/dev/null 2>&1
timeout 30 wine reg add "$approved_key" /v com.vetrio.desktop /t REG_BINARY /d 030000000000000000000000 /f >/dev/null 2>&1
aumid_key='HKCU\Software\Classes\AppUserModelId\com.vetrio.desktop'
timeout 30 wine reg add "$aumid_key" /v DisplayName /d 理迅 /f >/dev/null 2>&1
check "(and the toasts' registration)" timeout 30 wine reg query "$aumid_key"
check "(开机时启动 is in the Run key before)" timeout 30 wine reg query "$run_key" /v com.vetrio.desktop
timeout 60 wine "$install_dir/uninstall.exe" /S >"$results/uninstall-1.txt" 2>&1
check "silent uninstallation removes the program, its folder, the Start-menu entry and the uninstall entry" wait_until_gone
check "and the start-at-login entry with Task Manager's mark for it, and the toasts' registration" \
  bash -c "! timeout 30 wine reg query '$run_key' /v com.vetrio.desktop && ! timeout 30 wine reg query '$approved_key' /v com.vetrio.desktop && ! timeout 30 wine reg query '$aumid_key'"
check "the user's data (%LOCALAPPDATA%\\com.vetrio.desktop) is kept" test -f "$data_dir/EBWebView/Default/Local Storage"

install_silently 2
timeout 60 wine "$install_dir/uninstall.exe" /S /PURGE >"$results/uninstall-2.txt" 2>&1
check "reinstalled, then uninstalled with /PURGE: the program is gone" wait_until_gone
gone=1
for _ in $(seq 50); do [ -e "$data_dir" ] || { gone=0; break; }; sleep 0.2; done
check "/PURGE removes the user's data too" [ $gone -eq 0 ]

finish
