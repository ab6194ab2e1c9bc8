#!/usr/bin/env bash
# Export benchmark: writes two sample disks of recorder-sized pictures, exports
# each whole (all 16 channels, with its manifest, as every export does) with
# tarvel-export to .drv, .avi and .mkv, and times beside them, in the same run,
# `cp FILES OUT; sync` and `cp FILES OUT; sha256sum OUT/*; sync` of the same
# recordings' i files. Every command is followed by sync and starts on an
# empty, synced output folder. Each run times all of them one after the other,
# so a machine shared with other work disturbs them alike; each ratio is the
# median of the runs' ratios.
#
# The exports run on two peers: this processor as it is ("native"), and the
# same processor with OpenSSL told not to use its SHA instructions ("no-sha",
# OPENSSL_ia32cap), which hashes as a processor without them does. sha256sum
# (coreutils) uses its own code either way. The header says which processor
# this ran on and which SHA-256 path each peer takes, with its speed.
#
# Peak RSS (of the export, /usr/bin/time) is printed for both disks, to show
# that memory stays flat as the disk grows.
#
# Usage: bench/run-export.sh [BUILD_DIR] [SIZE_MB] [WORK_DIR]
#   BUILD_DIR  default build-exp (configured without the windows)
#   SIZE_MB    size of the big disk, default 1200 (the small one is 300)
#   WORK_DIR   where the disks and outputs go, default a new folder in /var/tmp
# Environment: RUNS (runs per disk, default 5); PEERS ("native no-sha", the
# default, or one of them); KINDS (default "drv avi mkv"); SMALL_MB (default
# 300, 0 for none); DISK_OPTS (options for make-sample-disk, default
# "--quality 10 --picture 1440x448": pictures of 20-46 KB as recorders store them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-exp}
size_mb=${2:-1200}
work=${3:-$(mktemp -d /var/tmp/tarvel-export-bench.XXXXXX)}
runs=${RUNS:-5}
small_mb=${SMALL_MB:-300}
read -r -a peers <<<"${PEERS:-native no-sha}"
read -r -a kinds <<<"${KINDS:-drv avi mkv}"
read -r -a disk_opts <<<"${DISK_OPTS:---quality 10 --picture 1440x448}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
trap 'echo "run-export.sh: stopped at line $LINENO" >&2' ERR

cmake -S . -B "$build" -G Ninja -DTARVEL_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target tarvel-export make-sample-disk >/dev/null

export XDG_CACHE_HOME="$work/cache"
export TZ=UTC
# Bit 29 of OpenSSL's second capability word is the SHA extensions (CPUID leaf 7, EBX).
no_sha_mask=":~0x20000000"

# The environment a peer's exports run in.
peer_env() {
    case $1 in
    native) echo "TARVEL_BENCH_PEER=native" ;;
    no-sha) echo "OPENSSL_ia32cap=$no_sha_mask" ;;
    esac
}

sha_speed() { # MB/s of OpenSSL's SHA-256 on 1 MiB blocks, in the given environment
    env "$@" openssl speed -evp sha256 -bytes 1048576 -seconds 1 2>/dev/null |
        awk '/^sha256/ { printf "%.0f", $2 / 1000 }'
}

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

median() { grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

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
    echo "== disk $label: $(du -sb "$disk" | cut -f1) bytes, ${#ifiles[@]} exported i files, $bytes bytes"
    # What each kind writes; the source read once into the page cache.
    local sizes="" k
    for k in "${kinds[@]}"; do
        "$build/tarvel-export" "$disk" "$out/all.$k" --overwrite >/dev/null 2>&1
        sizes="$sizes, $k $(du -cb "$out"/*."$k" | tail -1 | cut -f1)"
        rm -f "$out"/*
    done
    echo "   bytes written: cp $bytes$sizes"
    declare -A walls ratios peak
    local r p
    for ((r = 1; r <= runs; r++)); do
        local line c cs
        timed cp sh -c 'cp "$@" "$0" && sync' "$out/" "${ifiles[@]}"
        c=$wall
        timed cpsha sh -c 'cp "$@" "$0" && sha256sum "$0"/* >/dev/null && sync' "$out/" "${ifiles[@]}"
        cs=$wall
        walls[cp]+=" $c" walls[cpsha]+=" $cs"
        line=$(printf 'cp+sync %5.2f  cp+sha256sum+sync %5.2f' "$c" "$cs")
        for p in "${peers[@]}"; do
            for k in "${kinds[@]}"; do
                # shellcheck disable=SC2046
                timed "$k" env $(peer_env "$p") sh -c '"$0" "$1" "$2" --overwrite && sync' \
                    "$build/tarvel-export" "$disk" "$out/all.$k"
                walls[$p.$k]+=" $wall"
                ratios[$p.$k.cp]+=" $(awk -v x="$wall" -v y="$c" 'BEGIN { print x / y }')"
                ratios[$p.$k.cpsha]+=" $(awk -v x="$wall" -v y="$cs" 'BEGIN { print x / y }')"
                [ "$rss" -gt "${peak[$k]:-0}" ] && peak[$k]=$rss
                line+=$(printf '  %s.%s %5.2f (cpu %5.2f)' "$p" "$k" "$wall" "$cpu")
            done
        done
        echo "   run $r: $line  load $(cut -d' ' -f1 /proc/loadavg)"
    done
    printf '   median: cp+sync %.2f s, cp+sha256sum+sync %.2f s\n' \
        "$(tr ' ' '\n' <<<"${walls[cp]}" | median)" "$(tr ' ' '\n' <<<"${walls[cpsha]}" | median)"
    for p in "${peers[@]}"; do
        for k in "${kinds[@]}"; do
            printf '   %-6s .%s: %5.2f s, %.2f x cp+sync, %.2f x cp+sha256sum+sync\n' "$p" "$k" \
                "$(tr ' ' '\n' <<<"${walls[$p.$k]}" | median)" \
                "$(tr ' ' '\n' <<<"${ratios[$p.$k.cp]}" | median)" \
                "$(tr ' ' '\n' <<<"${ratios[$p.$k.cpsha]}" | median)"
        done
    done
    printf '   peak RSS:'
    for k in "${kinds[@]}"; do printf ' %s %d KB' "$k" "${peak[$k]}"; done
    echo
    rm -rf "$disk" "$out"
}

echo "tarvel-export benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "SHA extensions: $(grep -qw sha_ni /proc/cpuinfo && echo yes || echo no)"
for p in "${peers[@]}"; do
    case $p in
    native) echo "peer native: OpenSSL as it finds the processor, SHA-256 $(sha_speed TARVEL_BENCH_PEER=native) MB/s" ;;
    no-sha) echo "peer no-sha: OPENSSL_ia32cap=$no_sha_mask (no SHA extensions), SHA-256 $(sha_speed OPENSSL_ia32cap="$no_sha_mask") MB/s" ;;
    *) echo "unknown peer $p" >&2 && exit 2 ;;
    esac
done
echo "sample disks made with: ${disk_opts[*]}"
[ "$small_mb" -gt 0 ] && run_disk small "$small_mb"
run_disk big "$size_mb"
