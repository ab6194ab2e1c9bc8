#!/usr/bin/env bash
# Export benchmark: writes a sample disk of at least 2 GB, exports it whole (all
# 16 channels) with tarvel-export to .drv, to .avi and to .mkv, and copies the
# same recordings' i files with cp into the same output folder, in pairs: each
# run times cp and the three exports one after the other, so a machine shared
# with other work disturbs all of them alike, and the ratio to cp
# is the median of the runs' ratios. A small disk's peak RSS shows that memory
# stays flat as the disk grows. Everything it writes is removed at the end.
#
# Two tables per disk: "page cache" times each command alone (the exports end
# with their files synced to the disk, as every finished export does; cp does
# not), "on disk" times each command followed by sync (the same work for all).
#
# Usage: bench/run-export.sh [BUILD_DIR] [SIZE_MB] [WORK_DIR]
#   BUILD_DIR  default build-exp (configured without the windows)
#   SIZE_MB    size of the big disk, default 2200
#   WORK_DIR   where the disk and the outputs go, default a new folder in /var/tmp
# Environment: RUNS (pairs per table, default 5); DISK_OPTS (more options for
# make-sample-disk, e.g. "--quality 10 --picture 1440x448" for 38-46 KB pictures).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-exp}
size_mb=${2:-2200}
work=${3:-$(mktemp -d /var/tmp/tarvel-export-bench.XXXXXX)}
runs=${RUNS:-5}
read -r -a disk_opts <<<"${DISK_OPTS:-}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DTARVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarvel-export make-sample-disk >/dev/null

export XDG_CACHE_HOME="$work/cache"
export TZ=UTC

# timed NAME COMMAND...: runs the command once on an empty, synced output
# folder; its wall time goes into $wall, its peak RSS (KB) into $rss.
timed() {
    local name=$1
    shift
    rm -f "$out"/*
    sync
    /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" >/dev/null 2>"$work/$name.err" || {
        echo "$name failed:" >&2
        cat "$work/$name.err" >&2
        exit 1
    }
    local u s
    read -r wall rss u s <"$work/time.txt"
    cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pairs LABEL SYNC: $runs runs of cp, drv, avi, mkv; prints each run and the medians.
pairs() {
    local label=$1 sync=$2
    local drv_r="" avi_r="" mkv_r="" cp_w="" drv_w="" avi_w="" mkv_w="" peak_drv=0 peak_avi=0 peak_mkv=0
    echo "-- $label (wall s; cpu s = user + sys)"
    for ((k = 1; k <= runs; k++)); do
        local c d a m dc ac mc
        if [ "$sync" = 1 ]; then
            timed cp sh -c 'cp "$@" && sync' sh "${ifiles[@]}" "$out/"
            c=$wall
            timed drv sh -c '"$0" "$1" "$2" "$3" && sync' "$build/tarvel-export" "$disk" "$out/all.drv" --overwrite
            d=$wall dc=$cpu
            timed avi sh -c '"$0" "$1" "$2" "$3" && sync' "$build/tarvel-export" "$disk" "$out/all.avi" --overwrite
            a=$wall ac=$cpu
            timed mkv sh -c '"$0" "$1" "$2" "$3" && sync' "$build/tarvel-export" "$disk" "$out/all.mkv" --overwrite
            m=$wall mc=$cpu
        else
            timed cp cp "${ifiles[@]}" "$out/"
            c=$wall
            timed drv "$build/tarvel-export" "$disk" "$out/all.drv" --overwrite
            d=$wall dc=$cpu
            [ "$rss" -gt "$peak_drv" ] && peak_drv=$rss
            timed avi "$build/tarvel-export" "$disk" "$out/all.avi" --overwrite
            a=$wall ac=$cpu
            [ "$rss" -gt "$peak_avi" ] && peak_avi=$rss
            timed mkv "$build/tarvel-export" "$disk" "$out/all.mkv" --overwrite
            m=$wall mc=$cpu
            [ "$rss" -gt "$peak_mkv" ] && peak_mkv=$rss
        fi
        printf '   run %d: cp %6.2f   drv %6.2f (cpu %5.2f)   avi %6.2f (cpu %5.2f)   mkv %6.2f (cpu %5.2f)   load %s\n' \
            "$k" "$c" "$d" "$dc" "$a" "$ac" "$m" "$mc" "$(cut -d' ' -f1 /proc/loadavg)"
        cp_w="$cp_w $c" drv_w="$drv_w $d" avi_w="$avi_w $a" mkv_w="$mkv_w $m"
        drv_r="$drv_r $(awk -v x="$d" -v y="$c" 'BEGIN { print x / y }')"
        avi_r="$avi_r $(awk -v x="$a" -v y="$c" 'BEGIN { print x / y }')"
        mkv_r="$mkv_r $(awk -v x="$m" -v y="$c" 'BEGIN { print x / y }')"
    done
    printf '   median: cp %.2f s, drv %.2f s, avi %.2f s, mkv %.2f s; ratio to cp (median of runs): drv %.2f, avi %.2f, mkv %.2f\n' \
        "$(tr ' ' '\n' <<<"$cp_w" | grep . | median)" "$(tr ' ' '\n' <<<"$drv_w" | grep . | median)" \
        "$(tr ' ' '\n' <<<"$avi_w" | grep . | median)" "$(tr ' ' '\n' <<<"$mkv_w" | grep . | median)" \
        "$(tr ' ' '\n' <<<"$drv_r" | grep . | median)" "$(tr ' ' '\n' <<<"$avi_r" | grep . | median)" \
        "$(tr ' ' '\n' <<<"$mkv_r" | grep . | median)"
    [ "$sync" = 1 ] || echo "   peak RSS: drv $peak_drv KB, avi $peak_avi KB, mkv $peak_mkv KB"
}

run_disk() {
    local label=$1 mb=$2
    disk="$work/disk-$label"
    out="$work/out-$label"
    "$build/make-sample-disk" "$disk" --size-mb "$mb" "${disk_opts[@]}" >/dev/null
    mkdir -p "$out"
    # The recordings of the normal-mode list: folders s and e.
    ifiles=("$disk"/s/*.i* "$disk"/e/*.i*)
    local bytes
    bytes=$(du -cb "${ifiles[@]}" | tail -1 | cut -f1)
    echo "== disk $label: $(du -sb "$disk" | cut -f1) bytes, exported i files $bytes bytes"
    # Sizes of what each writes, and the source read once into the page cache.
    "$build/tarvel-export" "$disk" "$out/all.drv" --overwrite >/dev/null 2>&1
    local drv_bytes avi_bytes mkv_bytes
    drv_bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
    rm -f "$out"/*
    "$build/tarvel-export" "$disk" "$out/all.avi" --overwrite >/dev/null 2>&1
    avi_bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
    rm -f "$out"/*
    "$build/tarvel-export" "$disk" "$out/all.mkv" --overwrite >/dev/null 2>&1
    mkv_bytes=$(du -cb "$out"/* | tail -1 | cut -f1)
    rm -f "$out"/*
    echo "   bytes written: cp $bytes, drv $drv_bytes, avi $avi_bytes, mkv $mkv_bytes"
    pairs "page cache" 0
    pairs "on disk (each followed by sync)" 1
    rm -rf "$disk" "$out"
}

echo "tarvel-export benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
[ -n "${DISK_OPTS:-}" ] && echo "sample disks made with: $DISK_OPTS"
run_disk small 200
run_disk big "$size_mb"
