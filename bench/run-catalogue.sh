#!/usr/bin/env bash
# Builds and runs the catalogue benchmark: list ordering, a catalogue of 10,000
# recordings, and a 1 GB l-file scan against cat (written and removed again).
# Usage: bench/run-catalogue.sh [BUILD_DIR] [-- benchmark options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
[ "${1:-}" = "--" ] && shift
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j2 --target catalogue_bench
"$dir/catalogue_bench" "$@"
