#!/usr/bin/env bash
# Runs every test: a normal build, then the same tests under AddressSanitizer and
# UBSan, then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-layers.sh
export TZ=UTC QT_QPA_PLATFORM=offscreen
scripts/build.sh build
(cd build && ctest --output-on-failure -j2)
scripts/build.sh build-asan -DTARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2)

# ThreadSanitizer: only the programs and tests that run jobs on threads (the job
# thread, pause and cancel of export jobs, the manifest's hashing threads, the
# windows' jobs, the interrupted command line, the short soak), so it adds a
# few minutes, not a third full run.
# scripts/tsan.supp silences reports whose frames lie inside Qt only.
cmake -S . -B build-tsan -G Ninja -DTARVEL_TSAN=ON -DTARVEL_GUI=ON >/dev/null
cmake --build build-tsan -j2 --target gui_tests export_tests reliability_tests cli_tests \
  tarvel-export tarvel-soak make-sample-disk
TSAN_TESTS='^(JobThreadTest|JobTest)\.|^ExportEndToEnd\.CancelAtRandomPoints|^DrvExport\.CancelBefore'
TSAN_TESTS+='|^Manifest\.|^FileFaults\.ArmingWhileAnotherThreadWorks$|^CliTest\.InterruptCancelsCleanly$|^soak\.short$'
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../scripts/tsan.supp" \
  ctest --output-on-failure -j2 -R "$TSAN_TESTS")

# The package: built, installed, tried with the installed programs, removed.
scripts/check-package.sh
