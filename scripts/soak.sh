#!/usr/bin/env bash
# Cancel and pause soak: exports of a sample disk, in every output kind the
# program offers, disturbed at random moments, every result judged by its own
# kind's reader (the .drv reader, an .avi structure walk and ffmpeg, ffprobe
# for .mkv and .mp4, a JPEG decode for stills) and every record verified.
#
#   scripts/soak.sh [--runs N] [--small] [--seed S] [--build DIR]
#
# Half the runs go through tarvel-soak (in-process: pause, resume and cancel
# through the job's own gate, checks that a paused job rests without CPU),
# half through tarvel-export (SIGINT at a random moment, sometimes after a
# SIGSTOP/SIGCONT of the whole process). Default 100 runs on a 16-channel disk;
# --small uses 4 channels and shorter recordings (the CI version).
# Exit 0 when every run passed; the last line is the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
RUNS=100
SMALL=0
SEED=$RANDOM$RANDOM
BUILD=$SRC/build-rel
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) RUNS=$2; shift ;;
    --small) SMALL=1 ;;
    --seed) SEED=$2; shift ;;
    --build) BUILD=$(realpath -m "$2"); shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ ! -x $BUILD/tarvel-soak || ! -x $BUILD/tarvel-export || ! -x $BUILD/make-sample-disk ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DTARVEL_GUI=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target tarvel-soak tarvel-export make-sample-disk
fi
export TZ=UTC
# Scratch space inside the build folder: a shared /tmp may be swept by others.
mkdir -p "$BUILD/soak"
TMP=$(mktemp -d "$BUILD/soak/run-XXXXXX")
# Removed on the way out. Not an EXIT trap: a forked child that is signalled
# before it runs tarvel-export would run the trap and remove the scratch space.
cleanup() { rm -rf "$TMP"; }
trap 'cleanup; exit 130' INT TERM
export XDG_CACHE_HOME=$TMP/cache
if [[ $SMALL -eq 1 ]]; then
  "$BUILD/make-sample-disk" "$TMP/disk" --seconds 8 --channels 1,2,3,4 --seed "$((SEED % 1000 + 1))" >/dev/null
else
  "$BUILD/make-sample-disk" "$TMP/disk" --seconds 60 --seed "$((SEED % 1000 + 1))" >/dev/null
fi
mkdir -p "$TMP/out" "$TMP/cli"

IN_PROCESS=$(( (RUNS + 1) / 2 ))
CLI=$(( RUNS - IN_PROCESS ))
FAILED=0
echo "soak: seed $SEED, $RUNS runs ($IN_PROCESS in-process, $CLI through tarvel-export)"
set +e
"$BUILD/tarvel-soak" run "$TMP/disk" "$TMP/out" --runs "$IN_PROCESS" --seed "$SEED" | tee "$TMP/inproc.log"
rc=${PIPESTATUS[0]}
set -e
[[ $rc -eq 0 ]] || FAILED=$((FAILED + 1))
INPROC=$(tail -1 "$TMP/inproc.log")

# The command line: how long an undisturbed export takes, then disturbed ones.
now_us() { echo $(( $(date +%s%N) / 1000 )); }
span() {
  local t0 t1
  t0=$(now_us)
  "$BUILD/tarvel-export" "$TMP/disk" "$TMP/cli/clean" --format "$1" >/dev/null 2>&1
  t1=$(now_us)
  rm -f "$TMP"/cli/clean*
  echo $(( t1 - t0 ))
}
# Every kind tarvel-export writes over a range, from the engine's own list.
mapfile -t KINDS < <("$BUILD/tarvel-soak" kinds)
declare -A SPAN
spans=""
for fmt in "${KINDS[@]}"; do
  SPAN[$fmt]=$(span "$fmt")
  spans="$spans ${SPAN[$fmt]} us (.$fmt)"
done
echo "soak: undisturbed tarvel-export takes$spans"
RANDOM=$((SEED % 32768))
done_runs=0 cancelled=0 stopped=0 cli_failed=0 late=0
for ((r = 0; r < CLI; r++)); do
  fmt=${KINDS[$((r % ${#KINDS[@]}))]}; s=${SPAN[$fmt]}
  out=$TMP/cli/run$r
  "$BUILD/tarvel-export" "$TMP/disk" "$out" --format $fmt >"$TMP/cli/files" 2>"$TMP/cli/err" &
  pid=$!
  # Signals go to tarvel-export itself, not to the shell that starts it.
  for ((w = 0; w < 2000; w++)); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == */tarvel-export ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.001
  done
  delay=$(( (RANDOM * 32768 + RANDOM) % (s * 9 / 10 + 1) ))
  sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
  # The moment is frozen with SIGSTOP where it can be, so the cancel lands
  # there even when the job would have ended in the next milliseconds.
  case $((RANDOM % 3)) in
    0) if kill -STOP $pid 2>/dev/null; then
         stopped=$((stopped + 1))
         kill -INT $pid 2>/dev/null || true; sleep 0.02; kill -CONT $pid 2>/dev/null || true
       fi ;;
    1) if kill -STOP $pid 2>/dev/null; then
         stopped=$((stopped + 1)); sleep 0.05
         kill -CONT $pid 2>/dev/null || true; kill -INT $pid 2>/dev/null || true
       fi ;;
    *) kill -INT $pid 2>/dev/null || true ;;
  esac
  # A job must end promptly once cancelled.
  for ((w = 0; w < 600; w++)); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "cli run $r ($fmt): HANG, still running 60 s after SIGINT"
    kill -KILL $pid 2>/dev/null || true
    cli_failed=$((cli_failed + 1))
    continue
  fi
  set +e; wait $pid; code=$?; set -e
  problem=""
  case $code in
    0) done_runs=$((done_runs + 1)) ;;
    1) if grep -q "Cancelled" "$TMP/cli/err"; then cancelled=$((cancelled + 1));
       else problem="exit 1 without a cancel: $(tr '\n' ' ' <"$TMP/cli/err")"; fi ;;
    130) # The signal came after the job had ended and reported (the handler is
         # gone by then): the default action ends the process; the files are whole.
       if grep -q "Finish!!\|Cancelled" "$TMP/cli/err"; then late=$((late + 1));
       else problem="killed by SIGINT before the job reported: $(tr '\n' ' ' <"$TMP/cli/err")"; fi ;;
    *) problem="exit status $code: $(tr '\n' ' ' <"$TMP/cli/err" 2>&1)" ;;
  esac
  shopt -s nullglob
  files=() manifests=() sums=() reports=()
  for f in "$out"*; do
    case $f in
      *.manifest.json) manifests+=("$f") ;;
      *.sha256) sums+=("$f") ;;
      *.report.html) reports+=("$f") ;;
      *) files+=("$f") ;;
    esac
  done
  shopt -u nullglob
  if ((${#files[@]})); then
    if ! judged=$("$BUILD/tarvel-soak" check "${files[@]}"); then
      problem="$problem $judged"
    fi
  fi
  # A manifest (finished or cancelled job) must describe exactly what is there.
  for m in "${manifests[@]}"; do
    if ! verified=$("$BUILD/tarvel-export" --verify "$m" 2>&1); then
      problem="$problem $m does not verify: $(tr '\n' ' ' <<<"$verified")"
    fi
  done
  # The report is written before the manifest and kept only with it.
  for h in "${reports[@]}"; do
    [[ -e ${h%.report.html}.manifest.json ]] || problem="$problem $h without its manifest"
  done
  for s in "${sums[@]}"; do
    # A job cancelled before any file was complete lists none.
    [[ -s $s ]] || continue
    if ! summed=$(cd "$(dirname "$s")" && sha256sum --quiet -c "$(basename "$s")" 2>&1); then
      problem="$problem $s: $(tr '\n' ' ' <<<"$summed")"
    fi
  done
  rm -f "$out"*
  if [[ -n $problem ]]; then
    echo "cli run $r ($fmt): $problem"
    cli_failed=$((cli_failed + 1))
  fi
done
[[ $cli_failed -eq 0 ]] || FAILED=$((FAILED + 1))
CLILINE="tarvel-export: $CLI runs, $done_runs finished, $cancelled cancelled, $late interrupted after the job ended, $stopped stopped (SIGSTOP) at the moment, $cli_failed failed"
echo "$CLILINE"
cleanup
if [[ $FAILED -eq 0 ]]; then
  echo "soak passed: ${INPROC#soak: }; $CLILINE"
else
  echo "soak FAILED: ${INPROC#soak: }; $CLILINE"
  exit 1
fi
