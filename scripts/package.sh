#!/usr/bin/env bash
# Builds the Debian package: a Release build in build-package/ (or $1), then
# CPack writes build-package/tarvel-tool_VERSION_ARCH.deb, its dependencies
# found by dpkg-shlibdeps. The last line printed is the package's path.
# Further arguments go to CMake: scripts/test.sh builds its tests in the same
# tree (-DTARVEL_TESTS=ON), so the tested programs are the packaged ones.
#
#   scripts/package.sh [BUILD_DIR [CMAKE_ARGUMENT...]]
#   sudo apt-get install ./build-package/tarvel-tool_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
shift || true
# Debian's flags: its optimisation level (-O2) and hardening (fortify, stack
# protector, relro, bindnow). No debug information: CPack strips the programs,
# and it costs a third of the compile time.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Only the installed programs are built unless the arguments turn tests on;
# benchmarks never.
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DTARVEL_GUI=ON -DTARVEL_TESTS=OFF -DTARVEL_SANITIZE=OFF \
  -DTARVEL_TSAN=OFF -DTARVEL_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/tarvel-tool_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/tarvel-tool_*.deb)
echo "$deb"
