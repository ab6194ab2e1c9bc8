#!/usr/bin/env bash
# Pictures of the windowed tool for docs/gui.md: builds the tool, writes a sample
# disk, runs the tool's guided tour under a virtual X server and saves the PNGs
# into docs/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-gui}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvel-tool make-sample-disk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make-sample-disk" "$work/disk" --size-mb 300 >/dev/null
mkdir -p docs/screenshots
# A private work folder, the default font and a screen larger than the windows.
XDG_CACHE_HOME="$work/cache" TZ=UTC xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tarvel-tool" --screenshots docs/screenshots "$work/disk"
ls -l docs/screenshots
