#!/usr/bin/env bash
# Export benchmark: writes a sample disk of at least 2 GB, exports it whole (all
# 16 channels) with tarvel-export to .drv and to .avi, and copies the same
# recordings' i files with cp into the same output folder. Reports wall time,
# peak RSS and the ratio to cp; a small disk's peak RSS shows that memory stays
# flat as the disk grows. Everything it writes is removed at the end.
#
# Usage: bench/run-export.sh [BUILD_DIR] [SIZE_MB] [WORK_DIR]
#   BUILD_DIR  default build-exp (configured without the windows)
#   SIZE_MB    size of the big disk, default 2200
#   WORK_DIR   where the disk and the outputs go, default a new folder in /var/tmp
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-exp}
size_mb=${2:-2200}
work=${3:-$(mktemp -d /var/tmp/tarvel-export-bench.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DTARVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarvel-export make-sample-disk >/dev/null

export XDG_CACHE_HOME="$work/cache"
export TZ=UTC

# measure NAME COMMAND...: runs the command $runs times (outputs removed and
# synced between runs); the best wall time and the largest peak RSS (KB) go
# into $wall and $rss. The machine may be shared, so the best run is the one
# least disturbed by others.
runs=${RUNS:-3}
measure() {
    local name=$1
    shift
    wall=""
    rss=0
    local all=""
    for ((k = 0; k < runs; k++)); do
        rm -f "$out"/*
        sync
        /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/$name.err" || {
            echo "$name failed:" >&2
            cat "$work/$name.err" >&2
            exit 1
        }
        local w r
        read -r w r <"$work/time.txt"
        all="$all $w"
        if [ -z "$wall" ] || awk -v a="$w" -v b="$wall" 'BEGIN { exit !(a < b) }'; then wall=$w; fi
        [ "$r" -gt "$rss" ] && rss=$r
    done
    printf '%-28s %8.2f s %9d KB peak RSS   (runs:%s)\n' "$name" "$wall" "$rss" "$all"
}

run_disk() {
    local label=$1 mb=$2
    local disk="$work/disk-$label"
    out="$work/out-$label"
    "$build/make-sample-disk" "$disk" --size-mb "$mb" >/dev/null
    mkdir -p "$out"
    # The recordings of the normal-mode list: folders s and e.
    local ifiles=("$disk"/s/*.i* "$disk"/e/*.i*)
    local bytes
    bytes=$(du -cb "${ifiles[@]}" | tail -1 | cut -f1)
    echo "== disk $label: $(du -sb "$disk" | cut -f1) bytes, exported i files $bytes bytes"

    measure "cp i files ($label)" cp "${ifiles[@]}" "$out/"
    local cp_wall=$wall
    measure "tarvel-export drv ($label)" "$build/tarvel-export" "$disk" "$out/all.drv" --overwrite
    local drv_wall=$wall
    "$build/tarvel-export" "$disk" "$out/all.drv" --overwrite >/dev/null 2>&1
    local drv_bytes
    drv_bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
    measure "tarvel-export avi ($label)" "$build/tarvel-export" "$disk" "$out/all.avi" --overwrite
    local avi_wall=$wall
    "$build/tarvel-export" "$disk" "$out/all.avi" --overwrite >/dev/null 2>&1
    local avi_bytes
    avi_bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
    rm -f "$out"/*
    echo "bytes written: cp $bytes, drv $drv_bytes, avi $avi_bytes"
    awk -v c="$cp_wall" -v d="$drv_wall" -v a="$avi_wall" 'BEGIN {
        if (c > 0) printf "ratio to cp (page cache): drv %.2f, avi %.2f\n", d / c, a / c }'

    # The same, until the data is on the disk (each command followed by sync).
    measure "cp + sync ($label)" sh -c 'cp "$@" && sync' sh "${ifiles[@]}" "$out/"
    cp_wall=$wall
    measure "drv + sync ($label)" sh -c '"$0" "$1" "$2" "$3" && sync' "$build/tarvel-export" "$disk" "$out/all.drv" --overwrite
    drv_wall=$wall
    measure "avi + sync ($label)" sh -c '"$0" "$1" "$2" "$3" && sync' "$build/tarvel-export" "$disk" "$out/all.avi" --overwrite
    avi_wall=$wall
    rm -f "$out"/*

    awk -v c="$cp_wall" -v d="$drv_wall" -v a="$avi_wall" 'BEGIN {
        if (c > 0) printf "ratio to cp (on disk): drv %.2f, avi %.2f\n", d / c, a / c }'
    rm -rf "$disk" "$out"
}

echo "tarvel-export benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
run_disk small 200
run_disk big "$size_mb"
