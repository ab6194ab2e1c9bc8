#!/usr/bin/env bash
# Installs what is needed, builds, writes a sample recorder disk and starts the tool on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
disk=${SAMPLE_DISK:-$PWD/out/sample-disk}
if [ ! -d "$disk/s" ]; then
  build/make-sample-disk "$disk"
fi
echo "Sample recorder disk: $disk"
if [ -x build/tarvel-tool ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/tarvel-tool "$disk"
elif [ -x build/tarvel-tool ]; then
  echo "No display: starting the tool under Xvfb"
  exec xvfb-run -a build/tarvel-tool "$disk"
else
  exec build/tarvel-export "$disk" --list
fi
