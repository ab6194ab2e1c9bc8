#!/usr/bin/env bash
# `tarvel-export --list` of a disk of many small recordings against
# `find | xargs cat` of their x files, with wall times, CPU times and peak memory.
# Usage: bench/run-list.sh DISK [BUILD_DIR] [RUNS]
#   DISK holds s, d and e (make one with, e.g.,
#   make-sample-disk DISK --recordings 333334,333333,333333 --seconds 1 --channels 1 --events 1).
# Each command runs once to warm the page cache (shown as cat0 and list0), then
# RUNS times (default 1); the ratio compares the best of those.
set -euo pipefail
disk=${1:?usage: bench/run-list.sh DISK [BUILD_DIR] [RUNS]}
cd "$(dirname "$0")/.."
dir=${2:-build}
runs=${3:-1}
[ -x "$dir/tarvel-export" ] || {
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j2 --target tarvel-export
}
export TZ=UTC
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A work folder of its own: no other run's lock to wait for.
export XDG_CACHE_HOME="$tmp/cache"

echo "date        $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "processor   $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
echo "memory      $(free -g | awk '/Mem:/ {print $2}') GB"
echo "disk        $disk ($(ls -f "$disk"/s "$disk"/d "$disk"/e | grep -c '\.l[0-9][0-9]$') l files)"
echo "load before $(cut -d' ' -f1-3 /proc/loadavg)"

# One command, timed: wall seconds, user + system seconds, peak kilobytes.
timed() {
    local name=$1
    shift
    # --list ends 3 (not all listed) past 100,000 event rows: still timed.
    /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/stderr" || true
    read -r wall user sys peak < <(tail -1 "$tmp/time")
    printf '%-6s wall %8.2f s  user %7.2f s  system %7.2f s  peak %6d MB  load %s\n' \
        "$name" "$wall" "$user" "$sys" $((peak / 1024)) "$(cut -d' ' -f1-3 /proc/loadavg)"
    echo "$wall" >>"$tmp/$name"
}

cat_x() { find "$disk" -name '*.x??' -print0 | xargs -0 cat; }
export -f cat_x
export disk

# The first round (cold, or whatever the cache holds) is shown but not compared.
timed cat0 bash -c cat_x
timed list0 "$dir/tarvel-export" "$disk" --list
for _ in $(seq "$runs"); do
    timed cat bash -c cat_x
    timed list "$dir/tarvel-export" "$disk" --list
done
best() { sort -n "$tmp/$1" | head -1; }
awk -v l="$(best list)" -v c="$(best cat)" \
    'BEGIN { printf "--list / find|xargs cat: %.2f x (best of each)\n", l / c }'
echo "load after  $(cut -d' ' -f1-3 /proc/loadavg)"
