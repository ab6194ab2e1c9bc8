#!/usr/bin/env bash
# Image benchmark: the same export (all 16 channels, .drv, .avi and .mkv) from a
# sample disk folder and from a raw MBR disk image holding the same disk as
# FAT32 (make-sample-disk --image raw), read through The Sleuth Kit. Both are
# read from the page cache (each read once before the runs); the runs alternate
# folder and image so a shared machine disturbs both alike; the ratio is the
# median of the runs' image/folder ratios. Each pair of outputs is compared
# with cmp. Everything it writes is removed at the end.
#
# Usage: bench/run-image.sh [BUILD_DIR] [SIZE_MB] [WORK_DIR]
#   BUILD_DIR  default build (tarvel-export and make-sample-disk are built)
#   SIZE_MB    size of the sample disk, default 400 (the image is that plus 10%)
#   WORK_DIR   default a new folder in /var/tmp
# Environment: RUNS (pairs per format, default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mb=${2:-400}
work=${3:-$(mktemp -d /var/tmp/tarvel-image-bench.XXXXXX)}
runs=${RUNS:-5}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" -j2 --target tarvel-export make-sample-disk >/dev/null
export XDG_CACHE_HOME="$work/cache" TZ=UTC

"$build/make-sample-disk" "$work/disk" --size-mb "$size_mb" --image raw \
    --image-file "$work/disk.dd" >/dev/null
cat "$work/disk.dd" >/dev/null
find "$work/disk" -type f -exec cat {} + >/dev/null

seconds() {  # seconds of wall time of one export into an empty folder
    rm -rf "$work/out" && mkdir -p "$work/out" && sync
    local t0 t1
    t0=$(date +%s.%N)
    "$build/tarvel-export" "$1" "$work/out/$2" >/dev/null 2>&1
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "# $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), disk $(du -sm "$work/disk" | cut -f1) MB, image $(du -m --apparent-size "$work/disk.dd" | cut -f1) MB"
printf '%-4s %10s %10s %8s\n' kind folder_s image_s ratio
for kind in drv avi mkv; do
    ratios=() fs=() is=()
    for ((r = 0; r < runs; ++r)); do
        f=$(seconds "$work/disk" "out.$kind")
        i=$(seconds "$work/disk.dd" "out.$kind")
        fs+=("$f") is+=("$i")
        ratios+=("$(echo "$i / $f" | bc -l)")
    done
    # The same bytes from both.
    rm -rf "$work/a" "$work/b" && mkdir -p "$work/a" "$work/b"
    "$build/tarvel-export" "$work/disk" "$work/a/out.$kind" >/dev/null 2>&1
    "$build/tarvel-export" "$work/disk.dd" "$work/b/out.$kind" >/dev/null 2>&1
    for f in "$work/a"/*; do
        case $f in *.manifest.json | *.sha256) continue ;; esac
        cmp "$f" "$work/b/$(basename "$f")"
    done
    median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
    printf '%-4s %10.2f %10.2f %8.3f\n' "$kind" "$(median "${fs[@]}")" "$(median "${is[@]}")" \
        "$(median "${ratios[@]}")"
done
