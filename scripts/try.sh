#!/usr/bin/env bash
# Installs what is needed, builds the three programs it runs, writes a sample
# recorder disk and starts the tool on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)" --target tarvel-tool tarvel-export make-sample-disk
disk=${SAMPLE_DISK:-$PWD/out/sample-disk}
if [ ! -d "$disk/s" ]; then
  build/make-sample-disk "$disk"
fi
echo "Sample recorder disk: $disk"
echo "The command line on the same disk (channels 1 and 3, ten seconds, as .avi files):"
echo "  $PWD/build/tarvel-export $disk $PWD/out/cam.avi --channels 1,3 --from \"2005/3/7 3:5:0\" --to \"2005/3/7 3:5:10\""
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/tarvel-tool "$disk"
fi
# No display: a virtual X display (Xvfb) on the first free number, for as long
# as the tool runs.
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -f "$number"' EXIT
for _ in $(seq 100); do
  [ -s "$number" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
display=:$(tr -d '[:space:]' <"$number")
echo "No display here: the window is on the virtual X display $display (Xvfb, 1280x800)."
echo "Programs given DISPLAY=$display reach it, e.g. 'x11vnc -display $display' to see it over VNC."
echo "Ctrl+C ends the tool and the display."
DISPLAY=$display build/tarvel-tool "$disk"
