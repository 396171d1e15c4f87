#!/usr/bin/env bash
# Start-up of the real program: bench/startup_bench.sh [PATH-TO-VORN] [RUNS]
#
# Under a virtual display (no GPU) and a private session bus with its accessibility bus, launches Vorn with a
# scratch home and no panel, and prints the median seconds from launch to the main window mapped, to the
# page's first painted frame and to the boot screen's first text, and how many launches showed a light
# frame before the dark boot screen.
#
# The headline figures are cold launches, as a new user's first start: fresh data and cache folders on each
# of RUNS launches (default 7), the boot screen's first step text read through the accessibility bus as a
# screen reader would (median, min and max). Then come RUNS warm launches that share one set of folders
# (after a first launch that fills them). The baseline, measured in the same run, is a bare GTK window of
# the same size launched the same way: the ratio says how much of the wait is Vorn's own.
set -uo pipefail

if [ "${1:-}" != "--inside" ]; then
  exe=$(realpath "${1:-build/release/src/platform/linux/vorn}")
  runs=${2:-7}
  [ -x "$exe" ] || { echo "startup_bench: no program at $exe" >&2; exit 2; }
  xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$0" --inside "$exe" "$runs" 2>&1 |
    grep --line-buffered -v -E '^(dbus-daemon\[|SpiRegistry daemon)'
  exit "${PIPESTATUS[0]}"
fi
exe=$2
runs=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export ASAN_OPTIONS=detect_leaks=0

cat >"$scratch/bare.py" <<'PY'
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="Vorn")
w.set_default_size(1200, 760)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
PY

# The boot screen's first step, as a fresh start shows it (in French).
first_step="Ouverture du coffre de clés"

# One launch: the probe's JSON line, or nothing when it failed. `bare` has no text to wait for.
probe() { /usr/bin/python3 "$here/startup_probe.py" "$@" 2>/dev/null | tail -1; }
launch() { probe --a11y "$first_step" 20 "$@"; }
bare() { probe 20 /usr/bin/python3 "$scratch/bare.py"; }

# A cold launch: data, configuration and cache folders that no launch used before.
cold_launch() {
  local fresh
  fresh=$(mktemp -d -p "$scratch" cold.XXXXXX)
  XDG_DATA_HOME=$fresh/data XDG_CONFIG_HOME=$fresh/config XDG_CACHE_HOME=$fresh/cache launch "$@"
  rm -rf "$fresh"
}

cold=()
for _ in $(seq 1 "$runs"); do cold+=("$(cold_launch "$exe")"); done

# The first warm launch creates the web view's folders and caches: it is reported apart, and the medians
# are of the launches after it.
first=$(launch "$exe")
results=()
baseline=()
for _ in $(seq 1 "$runs"); do
  results+=("$(launch "$exe")")
  baseline+=("$(bare)")
done

/usr/bin/python3 - "$first" "${#results[@]}" "${results[@]}" "${baseline[@]}" "${cold[@]}" <<'PY'
import json
import statistics
import sys

first = json.loads(sys.argv[1]) if sys.argv[1] else {}
n = int(sys.argv[2])
runs = [json.loads(r) for r in sys.argv[3:3 + n] if r]
bare = [json.loads(r) for r in sys.argv[3 + n:3 + 2 * n] if r]
cold = [json.loads(r) for r in sys.argv[3 + 2 * n:] if r]


def median(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return (statistics.median(values), len(values)) if values else (None, 0)


def show(v):
    return "never" if v is None else f"{v:.3f} s"


def spread(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return f"  (min {min(values):.3f}, max {max(values):.3f})" if values else ""


base, _ = median(bare, "mapped")
print(f"cold start-up of Vorn, {len(cold)} launches with fresh data and cache folders (medians, from launch):")
for key, what in (("a11y", "boot text read through accessibility"), ("painted", "first painted frame"),
                  ("text", "boot text on screen"), ("mapped", "window mapped")):
    m, count = median(cold, key)
    seen = "" if count == len(cold) else f"  [seen in {count} of {len(cold)}]"
    print(f"  {what:<38} {show(m)}{spread(cold, key)}{seen}")
print(f"  {'(a bare GTK window mapped, warm)':<38} {show(base)}")
light = sum(1 for r in cold if r.get("light_frames", 0) > 0)
print(f"  launches with a light frame before the boot screen: {light} of {len(cold)}")
print(f"warm start-up of Vorn, {len(runs)} launches after a first one (medians, from launch):")
for key, what in (("mapped", "window mapped"), ("painted", "first painted frame"), ("text", "boot text"),
                  ("a11y", "boot text (accessibility)")):
    m, count = median(runs, key)
    ratio = f"  ({m / base:.2f} x the bare GTK window's {base:.3f} s)" if m is not None and base else ""
    print(f"  {what:<20} {show(m)}{ratio}" + ("" if count == len(runs) else f"  [seen in {count} of {len(runs)}]"))
light = sum(1 for r in runs if r.get("light_frames", 0) > 0)
print(f"  launches with a light frame before the boot screen: {light} of {len(runs)}")
print(f"  first launch (fresh caches): mapped {show(first.get('mapped'))}, painted {show(first.get('painted'))}, "
      f"text {show(first.get('text'))}, light frames {first.get('light_frames', '?')}")
PY
