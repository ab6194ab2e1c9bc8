#!/usr/bin/env bash
# .mp4 benchmark: on a sample disk, our .mp4 of the chosen channels against
# ffmpeg encoding the .mkv of the same channels with the same encoder, preset
# and CRF (`ffmpeg -i NAME_NN.mkv -c:v libx264 -preset P -crf C -c:a aac`),
# one channel after the other, as a user would run it. Both are timed side by
# side in each run (ours, then ffmpeg's), so a machine shared with other work
# disturbs both alike; the figure is the median of the runs' ratios. The .mkv
# export itself is not counted for ffmpeg: it is what ffmpeg starts from.
#
# Usage: bench/run-mp4.sh [BUILD_DIR] [SIZE_MB] [WORK_DIR]
#   BUILD_DIR  default build
#   SIZE_MB    size of the disk, default 2200 (the 2 GB benchmark disk)
#   WORK_DIR   default a new folder in /var/tmp
# Environment: RUNS (default 3), CHANNELS (default all), PRESET and CRF
# (default the .mp4's own: veryfast, 18), SCALE=1 to have ffmpeg scale to
# 720x448 as the .mp4 does (the plain command encodes the .mkv's 720x224
# pictures, half the pixels).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mb=${2:-2200}
work=${3:-$(mktemp -d /var/tmp/tarvel-mp4-bench.XXXXXX)}
runs=${RUNS:-3}
channels=${CHANNELS:-all}
preset=${PRESET:-veryfast}
crf=${CRF:-18}
scale=()
[ "${SCALE:-0}" = 1 ] && scale=(-vf scale=720:448:flags=bicubic)
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cmake --build "$build" -j2 --target tarvel-export make-sample-disk >/dev/null
export XDG_CACHE_HOME="$work/cache" TZ=UTC

"$build/make-sample-disk" "$work/disk" --size-mb "$size_mb" >/dev/null
mkdir -p "$work/mkv"
"$build/tarvel-export" "$work/disk/s" "$work/mkv/cam.mkv" --channels "$channels" >/dev/null 2>&1
echo "disk: $(du -sh "$work/disk" | cut -f1), channels $channels, preset $preset, CRF $crf"
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
ratios=()
for run in $(seq 1 "$runs"); do
    rm -rf "$work/ours" "$work/ffmpeg"
    mkdir -p "$work/ours" "$work/ffmpeg"
    t0=$(now)
    "$build/tarvel-export" "$work/disk/s" "$work/ours/cam.mp4" --channels "$channels" \
        >/dev/null 2>&1
    t1=$(now)
    for f in "$work"/mkv/cam_*.mkv; do
        ffmpeg -nostdin -v error -i "$f" -map 0:v -map 0:a "${scale[@]}" -c:v libx264 -preset "$preset" \
            -crf "$crf" -c:a aac "$work/ffmpeg/$(basename "${f%.mkv}").mp4"
    done
    t2=$(now)
    ours=$(echo "$t1 - $t0" | bc)
    theirs=$(echo "$t2 - $t1" | bc)
    ratio=$(echo "scale=3; $ours / $theirs" | bc)
    ratios+=("$ratio")
    printf 'run %d: ours %.1f s, ffmpeg %.1f s, ratio %s; sizes ours %s, ffmpeg %s\n' "$run" \
        "$ours" "$theirs" "$ratio" "$(du -sh "$work/ours" | cut -f1)" \
        "$(du -sh "$work/ffmpeg" | cut -f1)"
done
echo "median ratio (ours / ffmpeg): $(printf '%s\n' "${ratios[@]}" | sort -n | \
    awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
