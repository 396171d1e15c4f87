#!/usr/bin/env bash
# Smoke test of the real program: tests/smoke/run.sh PATH-TO-VORN [SCREENSHOT.png]
#
# Under a virtual display and a private session bus it starts Vorn, waits for its window, checks that the
# window shows the boot screen's dark background from the moment it is mapped (not the toolkit's light
# default), checks that the page was served and answered: with one panel registered, the page calls list_panels through the page
# bridge and shows the panel's badge, and the test reads that text from the page through the
# accessibility bus. It then
# launches Vorn a second time, which must hand over and end with 0 by itself while the first keeps running,
# and stops the first by its process id. Prints "N passed, N failed"; exits non-zero on a failure.
# Every wait is for a condition, with a deadline generous enough for a loaded two-core machine.
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
  [ $# -ge 1 ] || { echo "usage: $0 PATH-TO-VORN [SCREENSHOT.png]" >&2; exit 2; }
  exe=$(realpath "$1")
  shot=${2:+$(realpath -m "$2")}
  # The bus daemons' own chatter is left out.
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" --inside "$exe" "$shot" 2>&1 |
    grep --line-buffered -v -E '^(dbus-daemon\[|SpiRegistry daemon)'
  exit "${PIPESTATUS[0]}"
fi
exe=$2
shot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^project(vorn VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")

# The program's files go to a scratch home, never the user's.
scratch=$(mktemp -d)
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
# One registered panel, so the page can only show its badge ("ZQ", the initials of its name in the panel
# rail) once list_panels has answered through the bridge. Its address takes connections and never answers,
# so that the boot screen waits for it (several seconds) and is still up when the window is first looked at.
panel_name="Zeta Quebec"
panel_badge="ZQ"
silent_pid=""
exec {silent_out}< <(exec /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
while True:
    time.sleep(3600)
')
silent_pid=$!
read -r -t 30 silent_port <&"$silent_out" || { echo "the silent panel did not start" >&2; exit 1; }
mkdir -p "$XDG_DATA_HOME/com.vorn.desktop"
cat >"$XDG_DATA_HOME/com.vorn.desktop/panels.json" <<JSON
[
  {
    "id": "smoke-panel",
    "name": "$panel_name",
    "base_url": "http://127.0.0.1:$silent_port",
    "has_admin": false
  }
]
JSON
# GTK leaks at exit by design; everything else ASan and UBSan find still fails the run.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

first_pid=""
finish() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then
    kill "$first_pid" 2>/dev/null
    for _ in $(seq 1 300); do kill -0 "$first_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$first_pid" 2>/dev/null
  fi
  [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap finish EXIT

# Top-level windows titled "Vorn" of the class "vorn", as "WIDTHxHEIGHT" (one per line).
vorn_windows() { xwininfo -root -tree 2>/dev/null | sed -n 's/.*"Vorn": ("vorn" "Vorn")  \([0-9]*x[0-9]*\)+.*/\1/p'; }
main_windows() { vorn_windows | grep -c '^1200x760$'; }

wait_for_window() {
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(main_windows)" -ge 1 ] && return 0
    kill -0 "$first_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Right after the window is mapped, before the page could have painted: the boot screen's colour.
early_colour() {
  local id geometry x y w h deadline=$((SECONDS + 60))
  id=$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) "Vorn": ("vorn" "Vorn")  1200x760+.*/\1/p' | head -1)
  [ -n "$id" ] || return 1
  geometry=$(xwininfo -id "$id" 2>/dev/null)
  while ! grep -q "Map State: IsViewable" <<<"$geometry"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
    geometry=$(xwininfo -id "$id" 2>/dev/null)
  done
  x=$(sed -n 's/.*Absolute upper-left X: *\(-\?[0-9]*\).*/\1/p' <<<"$geometry")
  y=$(sed -n 's/.*Absolute upper-left Y: *\(-\?[0-9]*\).*/\1/p' <<<"$geometry")
  w=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$geometry")
  h=$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$geometry")
  /usr/bin/python3 "$here/probe.py" dark-window "$x" "$y" "$w" "$h" ${shot:+"${shot%.png}-early.png"}
}

"$exe" >"$scratch/first.out" 2>"$scratch/first.err" &
first_pid=$!

check "the window \"Vorn\" opens at 1200x760" wait_for_window
check "the window shows the boot screen's background from the start" early_colour
check "the page shows the panel list_panels answered (\"$panel_badge\")" \
  /usr/bin/python3 "$here/probe.py" page-text vorn "$panel_badge" 60
if [ -n "$shot" ]; then sleep 2 && /usr/bin/python3 "$here/probe.py" screenshot "$shot"; fi

# It must end by itself: `timeout` only keeps a hung one from hanging the test (exit 124).
second_launch() {
  local start=$SECONDS rc
  timeout 120 "$exe" >"$scratch/second.out" 2>"$scratch/second.err"
  rc=$?
  echo "   second launch: exit $rc after $((SECONDS - start)) s"
  [ $rc -eq 0 ]
}
check "a second launch hands over and ends with 0" second_launch
check "the first instance still shows its page" \
  /usr/bin/python3 "$here/probe.py" page-text vorn "$panel_badge" 60
check "the first instance keeps running" kill -0 "$first_pid"
check "still one main window" test "$(main_windows)" -eq 1

kill "$first_pid"
stopped=1
for _ in $(seq 1 300); do kill -0 "$first_pid" 2>/dev/null || { stopped=0; break; }; sleep 0.1; done
check "the first instance stops when told" test $stopped -eq 0
wait "$first_pid" 2>/dev/null

clean_stderr() { ! grep -E -h "AddressSanitizer|runtime error:" "$scratch/first.err" "$scratch/second.err"; }
check "no sanitizer report" clean_stderr

if [ "$failed" -ne 0 ]; then
  echo "--- first instance's standard error:"
  grep -v -E "^dbus-daemon" "$scratch/first.err" | tail -40
  echo "--- second launch's standard error:"
  tail -20 "$scratch/second.err"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
