#!/usr/bin/env bash
# The Windows suite: cross-builds build-win/vetrio.exe and the Win32 checks
# (tests/wine/checks.cc), then runs them under wine in a fresh prefix with the
# null graphics driver. Every step has a timeout and writes to files under
# build-win/wine-results/. Ends with "N passed, N failed"; non-zero on failure.
# Usage: tests/wine/run.sh [build folder, default build-win]
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build="${1:-build-win}"
results="$root/$build/wine-results"

source tests/tally.sh

for tool in wine wineserver x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump; do
  if ! command -v "$tool" >/dev/null; then
    fail "$tool is not installed (scripts/install-deps.sh test installs mingw-w64, wine and wine64)"
    finish
  fi
done

mkdir -p "$results"
rm -f "$results"/*.txt
echo "building $build/vetrio.exe (log: $results/build.txt)"
if ! timeout 1200 scripts/build-windows.sh "$build" >"$results/build.txt" 2>&1; then
  tail -20 "$results/build.txt"
  fail "cross build of vetrio.exe"
  finish
fi
pass "cross build of vetrio.exe"
exe="$root/$build/vetrio.exe"
checks="$root/$build/vetrio-wine-checks.exe"

# ---- The executable's PE headers (read on Linux) ----------------------------
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
if grep -q "^Magic.*PE32+" <<<"$headers" && grep -q "file format pei-x86-64" <<<"$(x86_64-w64-mingw32-objdump -f "$exe")"; then
  pass "vetrio.exe is an x64 executable"
else
  fail "vetrio.exe is an x64 executable"
fi
if grep -qE "^Subsystem\s+00000002" <<<"$headers"; then
  pass "vetrio.exe uses the GUI subsystem"
else
  fail "vetrio.exe uses the GUI subsystem"
fi
# Static runtime: nothing but system DLLs is imported.
dlls=$(grep "DLL Name:" <<<"$headers" | awk '{print tolower($3)}' | sort -u | tr '\n' ' ')
foreign=$(tr ' ' '\n' <<<"$dlls" | grep -vE '^(advapi32|bcrypt|crypt32|dwmapi|gdi32|kernel32|msvcrt|ole32|shell32|shlwapi|user32)\.dll$' | grep -v '^$' || true)
if [ -z "$foreign" ]; then
  pass "vetrio.exe imports only system DLLs ($dlls)"
else
  fail "vetrio.exe imports only system DLLs: also $foreign"
fi

# ---- A fresh prefix: null graphics driver, no crash dialog ------------------------
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vetrio-wine.XXXXXX")
# Wine links the prefix's download folder to the desktop's (else to $HOME): give
# it one of its own, so that the saved files never land among the user's.
desktop=$(mktemp -d "${TMPDIR:-/tmp}/vetrio-wine-desktop.XXXXXX")
downloads="$desktop/downloads"
mkdir -p "$desktop/config" "$downloads"
echo "XDG_DOWNLOAD_DIR=\"$downloads\"" >"$desktop/config/user-dirs.dirs"
export XDG_CONFIG_HOME="$desktop/config"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# Never offer to download Mono or Gecko while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  timeout 10 wine "$checks" keep-desktop-stop >/dev/null 2>&1
  timeout 20 wineserver -k >/dev/null 2>&1
  rm -rf "$prefix" "$desktop"
}
trap cleanup EXIT

step() {  # step <seconds> <output file> <command...>: runs one wine command, output to a file
  local seconds=$1 out=$2
  shift 2
  timeout "$seconds" "$@" >"$results/$out" 2>"$results/${out%.txt}.stderr.txt"
}

timeout 30 wineserver -p  # persistent for this prefix: each wine start is then quick
if ! step 180 prefix.txt wineboot --init; then
  fail "a fresh wine prefix ($prefix)"
  finish
fi
step 30 reg-driver.txt wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f &&
  step 30 reg-crash.txt wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
if [ $? -eq 0 ]; then pass "a fresh wine prefix, null graphics driver, no crash dialog"; else fail "prefix settings"; fi
# Restart the server, so that every program from here on (the desktop process
# included) starts with the null driver.
timeout 30 wineserver -k >/dev/null 2>&1
timeout 30 wineserver -w
timeout 30 wineserver -p

win_path() { echo "Z:${1//\//\\}"; }

# Runs a checks subcommand and counts its PASS/FAIL lines.
run_checks() {  # run_checks <seconds> <output file> <subcommand> [args...]
  local seconds=$1 out=$2
  shift 2
  step "$seconds" "$out" wine "$checks" "$@"
  local status=$?
  count_results "$results/$out" --echo-rest
  if [ $status -ne 0 ] && ! grep -q "^FAIL" "$results/$out"; then
    fail "checks $1 ended with status $status (see $results/${out%.txt}.stderr.txt)"
  fi
}

# ---- Clipboard: text set by another program ----------------------------------------
# Wine closes a desktop, clipboard and all, about a second after its last
# program ends; a window kept open for the whole section stands for the other
# programs of a real session.
timeout 120 wine "$checks" keep-desktop >"$results/keeper.txt" 2>&1 &
sleep 1
for case in lines nul surrogate empty ansi image secret-exclude secret-history secret-cloud history-allowed; do
  if step 20 "clipboard-set-$case.txt" wine "$checks" clipboard-set "$case"; then
    run_checks 20 "clipboard-read-$case.txt" clipboard-read "$case"
  else
    fail "clipboard: another program sets \"$case\""
  fi
done

# ---- Clipboard held open by another program ----------------------------------------
step 20 clipboard-set-busy.txt wine "$checks" clipboard-set lines
timeout 20 wine "$checks" clipboard-hold 10 after-first-failure >"$results/clipboard-hold-10.txt" 2>&1 &
run_checks 20 clipboard-busy-10.txt clipboard-busy lines text
wait $!
timeout 20 wine "$checks" clipboard-hold 100 timed >"$results/clipboard-hold-100.txt" 2>&1 &
run_checks 20 clipboard-busy-100.txt clipboard-busy lines empty
wait $!
timeout 10 wine "$checks" keep-desktop-stop >/dev/null 2>&1
wait

# ---- Random bytes, DPAPI, threads, stored files, resources -------------------------
run_checks 30 random.txt random
run_checks 30 dpapi.txt dpapi
run_checks 30 threads.txt threads
run_checks 30 webview2-slots.txt webview2-slots
run_checks 30 capture-offer.txt capture-offer
run_checks 30 assets.txt assets "$(win_path "$root/ui")"
# The versions the resources must carry, as manifest.json gives them.
manifest_field() { node -p "const m = require('./manifest.json'); String($1)"; }
run_checks 30 resources.txt resources "$(win_path "$exe")" "$(manifest_field m.version)" \
  "$(manifest_field m.versionResource.fileVersion)" "$(manifest_field m.versionResource.productVersion)"

# ---- Started with no WebView2 runtime: the dialog, then a failure status ------------
timeout 60 wine "$exe" >"$results/vetrio.stdout.txt" 2>"$results/vetrio.stderr.txt" &
vetrio=$!
run_checks 40 dialog.txt dialog
wait $vetrio
status=$?
if [ $status -ne 0 ] && [ $status -ne 124 ]; then
  pass "no runtime: vetrio.exe ends with a failure status ($status) once the dialog is closed"
else
  fail "no runtime: vetrio.exe ends with a failure status (got $status; 124 means it hung)"
fi
if grep -q "WebView2 runtime is not installed" "$results/vetrio.stderr.txt"; then
  pass "no runtime: vetrio.exe writes why to stderr"
else
  fail "no runtime: vetrio.exe writes why to stderr (got: $(head -c 300 "$results/vetrio.stderr.txt"))"
fi

# ---- With a stand-in runtime: the window shell itself ----------------------------------
# Wine has no WebView2 runtime; tests/wine/fake_webview2.cc plays one, found as
# WebView2Loader.dll beside the executable, and records what the shell does.
fake="$root/$build/fake-runtime-run"
rm -rf "$fake" && mkdir -p "$fake"
cp "$exe" "$root/$build/fake-webview2/WebView2Loader.dll" "$fake/"
win_path "$root/ui" >"$fake/vetrio-fake-ui.txt"
timeout 60 wine "$fake/vetrio.exe" >"$results/fake-runtime.stdout.txt" 2>"$results/fake-runtime.stderr.txt"
status=$?
cp "$fake/fake-webview2.results.txt" "$results/fake-runtime.txt" 2>/dev/null || : >"$results/fake-runtime.txt"
count_results "$results/fake-runtime.txt"
if grep -q "^DONE" "$results/fake-runtime.txt" && [ $status -eq 0 ]; then
  pass "with a stand-in runtime: the whole scenario ran and vetrio.exe ended with status 0"
else
  fail "with a stand-in runtime: the scenario did not finish (status $status; see $results/fake-runtime.*)"
fi
saved=$(cd "$downloads" && ls | sort | tr '\n' '|')
if [ "$saved" = "vetrio-export (2).json|vetrio-export (3).json|vetrio-export.json|" ]; then
  pass "with a stand-in runtime: the exports are in the prefix's download folder as Linux sees it"
else
  fail "with a stand-in runtime: the exports are in the prefix's download folder (it holds: $saved)"
fi
if grep -q "the export to .*待办.json was not saved (interrupt reason 40)" "$results/fake-runtime.stderr.txt"; then
  pass "with a stand-in runtime: an export that failed is reported on stderr with its path and reason"
else
  fail "with a stand-in runtime: an export that failed is reported on stderr (see $results/fake-runtime.stderr.txt)"
fi

# ---- The stand-in runtime in other modes (vetrio-fake-mode.txt) ------------------------
# run_fake <mode> <output name> [argument...]: a fresh copy of the exe and the stand-in, run in
# that mode with those arguments.
run_fake() {
  local mode=$1 name=$2
  shift 2
  rm -rf "$fake" && mkdir -p "$fake"
  cp "$exe" "$root/$build/fake-webview2/WebView2Loader.dll" "$fake/"
  win_path "$root/ui" >"$fake/vetrio-fake-ui.txt"
  echo "$mode" >"$fake/vetrio-fake-mode.txt"
  timeout 60 wine "$fake/vetrio.exe" "$@" >"$results/$name.stdout.txt" 2>"$results/$name.stderr.txt"
  fake_status=$?
  cp "$fake/fake-webview2.results.txt" "$results/$name.txt" 2>/dev/null || : >"$results/$name.txt"
  count_results "$results/$name.txt"
}

# Every setting and registration that guards the window is checked: when one
# fails, the start page is never loaded and the program ends with a failure.
for call in put_AreDevToolsEnabled put_AreDefaultContextMenusEnabled put_IsStatusBarEnabled \
  put_IsZoomControlEnabled put_AreBrowserAcceleratorKeysEnabled AddWebResourceRequestedFilter \
  add_WebResourceRequested add_NavigationStarting add_FrameNavigationStarting add_NewWindowRequested \
  add_PermissionRequested add_ProcessFailed add_DownloadStarting add_WebMessageReceived; do
  run_fake "fail $call" "fake-fail-$call"
  if grep -q "^FAILED-CALL $call" "$results/fake-fail-$call.txt" && [ $fake_status -ne 0 ] &&
    [ $fake_status -ne 124 ] && grep -q "$call failed" "$results/fake-fail-$call.stderr.txt"; then
    pass "with $call failing: vetrio.exe stops before the start page, says why and ends with status $fake_status"
  else
    fail "with $call failing: vetrio.exe stops before the start page, says why and ends with a failure (status $fake_status; see $results/fake-fail-$call.*)"
  fi
done

# A runtime older than ICoreWebView2Settings3 and ICoreWebView2_4: the rest is
# still locked down.
run_fake old-runtime fake-old-runtime
if grep -q "^DONE" "$results/fake-old-runtime.txt" && [ $fake_status -eq 0 ]; then
  pass "with a runtime without ICoreWebView2Settings3 and ICoreWebView2_4: the window opens and ends with status 0"
else
  fail "with a runtime without ICoreWebView2Settings3 and ICoreWebView2_4: the window opens (status $fake_status; see $results/fake-old-runtime.*)"
fi

# The tray and the reminders. A host last looked at the clock an hour ago, as the file in
# the data folder says: reminders from after that are missed ones.
data="$prefix/drive_c/users/$(whoami)/AppData/Local/com.vetrio.desktop"
mkdir -p "$data"
echo $((($(date +%s) - 3600) * 1000)) >"$data/reminders-seen"
run_fake tray fake-tray
if grep -q "^DONE" "$results/fake-tray.txt" && [ $fake_status -eq 0 ]; then
  pass "tray: with the window hidden in the tray, the menu's 退出 ends vetrio.exe with status 0"
else
  fail "tray: the menu's 退出 ends vetrio.exe (status $fake_status; see $results/fake-tray.*)"
fi
run_fake quit-key fake-quit-key
if grep -q "^DONE" "$results/fake-quit-key.txt" && [ $fake_status -eq 0 ]; then
  pass "tray: Ctrl+Q in the web view ends vetrio.exe with status 0 (the window kept in the tray otherwise)"
else
  fail "tray: Ctrl+Q ends vetrio.exe (status $fake_status; see $results/fake-quit-key.*)"
fi
run_fake close fake-close
if grep -q "^DONE" "$results/fake-close.txt" && [ $fake_status -eq 0 ]; then
  pass "tray: with keep-in-tray off, closing the window ends vetrio.exe with status 0"
else
  fail "tray: with keep-in-tray off, closing the window ends vetrio.exe (status $fake_status; see $results/fake-close.*)"
fi

# Started at login: --in-tray keeps the window in the tray, unless there is none.
run_fake in-tray fake-in-tray --in-tray
if grep -q "^DONE" "$results/fake-in-tray.txt" && [ $fake_status -eq 0 ]; then
  pass "in tray: started with --in-tray, vetrio.exe runs hidden and its menu's 退出 ends it with status 0"
else
  fail "in tray: started with --in-tray (status $fake_status; see $results/fake-in-tray.*)"
fi
run_fake in-tray-no-tray fake-in-tray-no-tray --in-tray
if grep -q "^DONE" "$results/fake-in-tray-no-tray.txt" && [ $fake_status -eq 0 ]; then
  pass "in tray: started with --in-tray and no notification area, vetrio.exe shows its window"
else
  fail "in tray: started with --in-tray and no notification area (status $fake_status; see $results/fake-in-tray-no-tray.*)"
fi
# The capture box from the hotkey, in front of another program's window.
run_fake capture fake-capture
if grep -q "^DONE" "$results/fake-capture.txt" && [ $fake_status -eq 0 ]; then
  pass "capture: the capture box's scenario ran to its end and vetrio.exe ended with status 0"
else
  fail "capture: the capture box's scenario did not finish (status $fake_status; see $results/fake-capture.*)"
fi
# Reminders as toasts. Wine 8 has no toast runtime (the modes above got balloons): the stand-in
# tests/wine/fake_toasts.cc is registered as its classes' in-process server, where wine's
# combase looks a class up, for this run only.
runtime_classes='HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId'
toast_classes="Windows.UI.Notifications.ToastNotificationManager Windows.UI.Notifications.ToastNotification Windows.Data.Xml.Dom.XmlDocument"
toast_dll=$(win_path "$root/$build/fake-toasts/vetrio-fake-toasts.dll")
registered=0
for class in $toast_classes; do
  step 30 reg-toast.txt wine reg add "$runtime_classes\\$class" /v DllPath /d "$toast_dll" /f &&
    step 30 reg-toast.txt wine reg add "$runtime_classes\\$class" /v ActivationType /t REG_DWORD /d 0 /f &&
    registered=$((registered + 1))
done
echo $((($(date +%s) - 3600) * 1000)) >"$data/reminders-seen"
run_fake toast fake-toast
if [ $registered -eq 3 ] && grep -q "^DONE" "$results/fake-toast.txt" && [ $fake_status -eq 0 ]; then
  pass "toast: with a toast runtime registered, the whole toast scenario ran and vetrio.exe ended with status 0"
else
  fail "toast: the toast scenario did not finish ($registered of 3 classes registered, status $fake_status; see $results/fake-toast.*)"
fi
for class in $toast_classes; do
  step 30 reg-toast.txt wine reg delete "$runtime_classes\\$class" /f
done

# A renderer that keeps failing: three reloads, then a dialog and a failure status.
run_fake crash-loop fake-crash-loop
if grep -q "^DONE" "$results/fake-crash-loop.txt" && [ $fake_status -ne 0 ] && [ $fake_status -ne 124 ]; then
  pass "a page that fails a fourth time in a minute: vetrio.exe shows why and ends with status $fake_status"
else
  fail "a page that fails a fourth time in a minute: vetrio.exe ends with a failure (status $fake_status; see $results/fake-crash-loop.*)"
fi

finish
