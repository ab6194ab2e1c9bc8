#!/usr/bin/env bash
# Builds the libFuzzer harnesses in fuzz/ with clang (ASan + UBSan) and runs
# each for a set time.
#
#   scripts/fuzz.sh [--seed] [--time SECONDS] [--runs N] [--build DIR] [HARNESS...]
#
# --seed       regenerate seed inputs from sample disks (make-fuzz-seeds) and
#              merge them into fuzz/corpus/<name> before fuzzing
# --time N     seconds per harness (default 600)
# --runs N     also stop a harness after N executions (whichever comes first)
# --no-run     only build (and seed)
# HARNESS      names of fuzz/*.cpp without .cpp (default: all)
#
# The growing corpus lives in the build folder; at the end new coverage is
# merged (minimised) into fuzz/corpus/<name>. Crash inputs land in
# DIR/artifacts/<name>/; once fixed, copy them to fuzz/crashes/<name>/ so the
# ctest replay keeps them as regression cases. A summary (executions, corpus
# size, coverage, findings) is printed and added to DIR/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
TIME=600
SEED=0
RUN=1
RUNS=-1
BUILD=$SRC/build-fuzz
NAMES=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seed) SEED=1 ;;
    --time) TIME=$2; shift ;;
    --runs) RUNS=$2; shift ;;
    --build) BUILD=$(realpath -m "$2"); shift ;;
    --no-run) RUN=0 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) NAMES+=("$1") ;;
  esac
  shift
done
# Longest input per harness: whole small recordings for the l-file harness,
# a few kilobytes of text or records for the others.
max_len() {
  case "$1" in
    lfile_first_pass) echo 16384 ;;
    index_lines|xfile_catalogue|drv_reader) echo 16384 ;;
    disk_image) echo 327680 ;;  # a small FAT12 disk, bare or behind an MBR
    mp4_picture) echo 65536 ;;  # two whole pictures of the recorder's size
    *) echo 4096 ;;
  esac
}
# Longest input kept in the saved corpus (the l-file harness's whole jobs are
# large; half its limit keeps nearly all coverage at a third of the bytes).
save_len() {
  case "$1" in
    lfile_first_pass) echo 8192 ;;
    index_lines|xfile_catalogue) echo 4096 ;;
    *) max_len "$1" ;;
  esac
}
if [[ ${#NAMES[@]} -eq 0 ]]; then
  for f in fuzz/*.cpp; do NAMES+=("$(basename "$f" .cpp)"); done
fi

CXX=${CXX_FUZZ:-clang++}
FLAGS=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Isrc -Ifuzz -Wall -Wextra)
# The time burn-in's font library keeps its headers in a folder of their own.
FLAGS+=($(pkg-config --cflags-only-I freetype2))
SAN=-fsanitize=address,undefined
mkdir -p "$BUILD/obj" "$BUILD/bin" "$BUILD/logs"

# Engine objects, instrumented for coverage; rebuilt when the source is newer.
OBJS=()
build_obj() {
  local src=$1 obj=$2
  if [[ ! -f $obj || $src -nt $obj || -n $(find src/engine -name '*.h' -newer "$obj" -print -quit) ]]; then
    "$CXX" "${FLAGS[@]}" $SAN -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
}
export -f build_obj
export CXX SAN
export FLAGS_STR="${FLAGS[*]}"
while IFS= read -r src; do
  OBJS+=("$BUILD/obj/$(echo "${src#src/}" | tr / _).o")
done < <(find src/engine -name '*.cpp' | sort)
find src/engine -name '*.cpp' | sort | while IFS= read -r src; do
  echo "$src $BUILD/obj/$(echo "${src#src/}" | tr / _).o"
done | xargs -P 2 -n 2 bash -c 'FLAGS=($FLAGS_STR); build_obj "$0" "$1"'

for name in "${NAMES[@]}"; do
  bin=$BUILD/bin/$name
  if [[ ! -f $bin || fuzz/$name.cpp -nt $bin || fuzz/fuzz_util.h -nt $bin || -n $(find "${OBJS[@]}" -newer "$bin" -print -quit) ]]; then
    # The engine's own libraries: SHA-256 (the manifest), the .mkv muxer, the
    # pictures' decoder, scaler and font, and the disk image readers.
    "$CXX" "${FLAGS[@]}" $SAN -fsanitize=fuzzer "fuzz/$name.cpp" "${OBJS[@]}" -lpthread -lcrypto \
      $(pkg-config --libs libavformat libavcodec libavutil libswscale freetype2 tsk libewf) -o "$bin"
  fi
done

if [[ $SEED -eq 1 ]]; then
  if [[ ! -x $SRC/build-rel/make-fuzz-seeds ]]; then
    cmake -S . -B "$SRC/build-rel" -G Ninja -DTARVEL_GUI=OFF >/dev/null
    cmake --build "$SRC/build-rel" -j"$(nproc)" --target make-fuzz-seeds
  fi
  rm -rf "$BUILD/seeds"
  "$SRC/build-rel/make-fuzz-seeds" "$BUILD/seeds"
  for name in "${NAMES[@]}"; do
    mkdir -p "fuzz/corpus/$name" "$BUILD/seeds/$name" "$BUILD/artifacts/$name"
    "$BUILD/bin/$name" -set_cover_merge=1 -max_len="$(max_len "$name")" -artifact_prefix="$BUILD/artifacts/$name/" "fuzz/corpus/$name" "$BUILD/seeds/$name" \
      >"$BUILD/logs/$name.seed.log" 2>&1 || { echo "seeding $name failed, see $BUILD/logs/$name.seed.log"; exit 1; }
  done
fi
[[ $RUN -eq 1 ]] || exit 0

export TZ=UTC
# UBSan findings stop the run like ASan ones, so the input is saved.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# What the image libraries keep when their format probing gives up is theirs,
# not a finding (the ctest replays use the same list).
export LSAN_OPTIONS=suppressions=$SRC/scripts/lsan-suppressions.txt
SUMMARY=$BUILD/summary.txt
echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), at most $TIME s and $RUNS runs per harness" >>"$SUMMARY"
printf '%-20s %8s %12s %8s %6s %7s %8s %s\n' harness seconds executions exec/s cov ft corpus findings >>"$SUMMARY"
for name in "${NAMES[@]}"; do
  work=$BUILD/work/$name art=$BUILD/artifacts/$name/
  mkdir -p "$work" "$art" "fuzz/corpus/$name"
  log=$BUILD/logs/$name.log
  start=$(date +%s)
  set +e
  "$BUILD/bin/$name" -max_total_time="$TIME" -runs="$RUNS" -max_len="$(max_len "$name")" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$art" "$work" "fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  set -e
  took=$(( $(date +%s) - start ))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  finds=$(find "$art" -type f | wc -l)
  # Coverage (edges) and features from the last status line.
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  # Keep only new coverage, minimised, in the saved corpus.
  fresh=$BUILD/merged-$name
  rm -rf "$fresh"; mkdir -p "$fresh"
  # Inputs longer than the harness's limit (large seeds) are left out: the
  # saved corpus stays small and every input in it is one the fuzzer can mutate.
  cand=$BUILD/candidates-$name
  rm -rf "$cand"; mkdir -p "$cand"
  find "fuzz/corpus/$name" "$work" -type f -size -"$(save_len "$name")"c -exec cp -n -t "$cand" {} + || true
  "$BUILD/bin/$name" -set_cover_merge=1 -max_len="$(max_len "$name")" -artifact_prefix="$art" "$fresh" "$cand" >"$log.merge" 2>&1 || true
  if [[ -n $(ls -A "$fresh") ]]; then
    rm -rf "fuzz/corpus/$name"; mv "$fresh" "fuzz/corpus/$name"
  fi
  corpus=$(ls "fuzz/corpus/$name" | wc -l)
  printf '%-20s %8s %12s %8s %6s %7s %8s %s\n' "$name" "$took" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "$corpus" "$finds (exit $rc)" >>"$SUMMARY"
done
cat "$SUMMARY"
