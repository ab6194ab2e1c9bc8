#!/usr/bin/env bash
# Runs every test:
#   - the layer check (scripts/check-layers.sh);
#   - the naming rule of .clang-tidy (scripts/check-naming.py), over the normal
#     build's translation units;
#   - the normal build: Debian's compiler flags (-O2, hardening), the tree the
#     package is made from (scripts/package.sh); its tests, then the package checked as a user gets
#     it (scripts/check-package.sh);
#   - the same tests and the fuzz harness replays under AddressSanitizer and
#     UBSan (build-asan);
#   - the tests labelled "threads" (jobs on threads, pause and cancel, the
#     manifest's hashing threads, the interrupted command line, the short soak)
#     under ThreadSanitizer (build-tsan), which builds only their programs.
# Every stage runs even when an earlier one failed. The last lines are the
# time taken and "N passed, N failed" (ctest entries and the two checks).
set -uo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
passed=0
failed=0
failures=()
export TZ=UTC QT_QPA_PLATFORM=offscreen

# "== [minutes:seconds since the start] what" before every stage.
stage() { printf '== [%d:%02d] %s\n' $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)) "$*"; }

# A check that is one step: counted as one passed or failed.
check() {
  local name=$1
  shift
  stage "$name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

# ctest in build dir $1 with further ctest arguments; its entries are counted.
run_ctest() {
  local dir=$1
  shift
  stage "ctest in $dir $*"
  local log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" "$@") | tee "$log"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  rm -f "$log"
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    bad=${BASH_REMATCH[1]}
    total=${BASH_REMATCH[2]}
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [[ $bad -eq 0 ]] || failures+=("$bad in $dir")
  else
    failed=$((failed + 1))
    failures+=("ctest in $dir did not run")
  fi
}

# A build stage; its tests are run only when it built.
build() {
  local name=$1
  shift
  stage "build $name"
  if "$@"; then
    return 0
  fi
  failed=$((failed + 1))
  failures+=("build $name")
  return 1
}

scripts/install-deps.sh || exit 1

# Every build goes through the compiler cache when there is one, with the
# checkout's own path mapped out of what the compiler writes: an object is then
# the same from any checkout, so a cache that keys objects on paths relative to
# the checkout (.ci/run's fresh clones) may hand one checkout's to another.
# The normal build gets both from scripts/package.sh (Debian's flags map it).
sanitized=(-DCMAKE_CXX_FLAGS="-ffile-prefix-map=$PWD=.")
if command -v ccache >/dev/null; then
  sanitized+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

check "layers" scripts/check-layers.sh

# The normal build and the package from it. The fuzz replays run in build-asan
# (they are ASan builds wherever they are built), so this tree skips them.
normal=(-DTARVEL_TESTS=ON -DTARVEL_FUZZ_REPLAY=OFF -DTARVEL_BENCH=ON)
if build build scripts/package.sh build "${normal[@]}"; then
  run_ctest build
  check "naming" scripts/check-naming.py build
  check "package" scripts/check-package.sh build "${normal[@]}"
else
  failed=$((failed + 1))
  failures+=("package (not built)")
fi

# AddressSanitizer and UBSan: the tests and the fuzz replays, no benchmarks.
if build build-asan scripts/build.sh build-asan -DTARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DTARVEL_BENCH=OFF -DTARVEL_FUZZ_REPLAY=ON "${sanitized[@]}"; then
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt \
    UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan
fi

# ThreadSanitizer: only the programs of the tests labelled "threads". Line
# tables (-g1) are all its reports need, and cheaper to build than full -g.
# scripts/tsan.supp silences reports whose frames lie inside Qt only.
tsan_build() {
  cmake -S . -B build-tsan -G Ninja -DTARVEL_TSAN=ON -DTARVEL_GUI=ON -DTARVEL_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    "${sanitized[@]}" >/dev/null &&
    cmake --build build-tsan -j"$(nproc)" --target threads-tests
}
if build build-tsan tsan_build; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    run_ctest build-tsan -L threads
fi

elapsed=$((SECONDS - start))
echo
[[ ${#failures[@]} -eq 0 ]] || echo "Failed: $(printf '%s; ' "${failures[@]}")"
printf 'Time: %dm %02ds\n' $((elapsed / 60)) $((elapsed % 60))
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
