#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as a user gets
# it: lintian, `apt-get install ./PACKAGE.deb`, the installed programs'
# --version, a sample disk written by the installed make-sample-disk and
# exported by the installed tarvel-export, the desktop entry and metainfo
# through their validators, the manual pages and the bash completion; then
# the package is removed again. Runs as root or through sudo, without input.
#
#   scripts/check-package.sh [BUILD_DIR [CMAKE_ARGUMENT...]]
#
# The arguments go to scripts/package.sh (scripts/test.sh packages the tree
# its tests are built in).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
shift || true
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
fail() {
  echo "check-package: FAILED: $*" >&2
  exit 1
}
note() { echo "check-package: $*"; }

deb=$(scripts/package.sh "$dir" "$@" | tail -1)
deb=$(realpath "$deb")
version=$(dpkg-deb -f "$deb" Version)
note "built $deb"

# Lintian: no errors (warnings are printed but do not fail the check).
lintian --fail-on error "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian reports errors"

# Every place that names the version agrees with the package.
built=$("$dir/tarvel-export" --version)
[[ $built == "tarvel-export $version (commit "*")" ]] || fail "built --version says '$built', package is $version"
[[ $(zcat "$dir/packaging/changelog.gz" | head -1) == "tarvel-tool ($version) "* ]] ||
  fail "packaging/changelog does not start with version $version"
grep -q "<release version=\"$version\"" packaging/*.metainfo.xml ||
  fail "the metainfo has no release $version"
for page in packaging/man/*.1; do
  grep -q "^\.TH .* \"Tarvel Tool $version\"" "$page" || fail "$page is not marked Tarvel Tool $version"
done

if dpkg-query -W -f='${Status}' tarvel-tool 2>/dev/null | grep -q 'install ok installed'; then
  # Someone's own installation: left alone.
  note "tarvel-tool is installed on this machine already; the install check is skipped"
  exit 0
fi

work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  if dpkg-query -W -f='${Status}' tarvel-tool 2>/dev/null | grep -q 'installed'; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tarvel-tool >/dev/null
  fi
}
trap cleanup EXIT
# Without the recommended packages (native Wayland, bash-completion): the
# checks do not need them and the machine keeps no leftovers after the purge.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
note "installed tarvel-tool $version"

# The programs, from PATH, answering without a display.
for p in tarvel-tool tarvel-export make-sample-disk; do
  [[ $(command -v "$p") == /usr/bin/$p ]] || fail "$p is not /usr/bin/$p"
  v=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$p" --version) || fail "$p --version failed"
  [[ $v == "${built/tarvel-export/$p}" ]] || fail "$p --version says '$v', expected '${built/tarvel-export/$p}'"
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$p" --help | grep -q "^Usage: $p" ||
    fail "$p --help"
done
note "installed: $built"

# A sample disk from the installed generator, exported by the installed exporter.
export XDG_CACHE_HOME=$work/cache TZ=UTC
make-sample-disk "$work/disk" --seconds 4 --channels 1,2,3 >/dev/null
tarvel-export "$work/disk" --list >"$work/list" || fail "tarvel-export --list"
grep -q "^recordings	3$" "$work/list" || fail "the sample disk's list: $(head -1 "$work/list")"
tarvel-export "$work/disk" "$work/cam.avi" --channels 1,3 >"$work/avi.files" 2>"$work/avi.err" ||
  fail "the .avi export: $(cat "$work/avi.err")"
[[ $(cat "$work/avi.files") == "$work/cam_01.avi"$'\n'"$work/cam_03.avi" ]] ||
  fail "the .avi export wrote $(tr '\n' ' ' <"$work/avi.files")"
for f in "$work/cam_01.avi" "$work/cam_03.avi"; do
  file -b "$f" | grep -q "AVI" || fail "$f is not an AVI file: $(file -b "$f")"
done
tarvel-export "$work/disk" "$work/all.drv" >"$work/drv.files" 2>"$work/drv.err" ||
  fail "the .drv export: $(cat "$work/drv.err")"
[[ -s $work/all.drv ]] || fail "the .drv export wrote nothing"
[[ -d $XDG_CACHE_HOME/tarvel-tool/data_base ]] || fail "no work folder in \$XDG_CACHE_HOME"
note "exported a sample disk: $(wc -c <"$work/cam_01.avi") + $(wc -c <"$work/cam_03.avi") bytes of .avi, $(wc -c <"$work/all.drv") bytes of .drv"

# The menu entry, its icon and the software-centre data.
desktop=/usr/share/applications/org.tarveltool.TarvelTool.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net /usr/share/metainfo/org.tarveltool.TarvelTool.metainfo.xml ||
  fail "appstreamcli validate"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
command -v "${exec_line%% *}" >/dev/null || fail "the menu entry runs '$exec_line', which is not installed"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f /usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "no icon $icon in hicolor"
# The menu entry's command starts the window and keeps it up (on the offscreen
# platform: no display here); still running after a few seconds is a start.
set +e
QT_QPA_PLATFORM=offscreen timeout 4 $exec_line >"$work/gui.log" 2>&1
rc=$?
set -e
[[ $rc -eq 124 ]] || fail "'$exec_line' ended with status $rc: $(cat "$work/gui.log")"

# Manual pages (a minimal image may keep /usr/share/man out of the file system).
for page in tarvel-tool tarvel-export make-sample-disk; do
  dpkg -L tarvel-tool | grep -qx "/usr/share/man/man1/$page.1.gz" || fail "no manual page $page(1) in the package"
  f=/usr/share/man/man1/$page.1.gz
  if [[ -f $f ]] && command -v groff >/dev/null; then
    warnings=$(zcat "$f" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$page(1): $warnings"
  fi
done
if command -v man >/dev/null && [[ -f /usr/share/man/man1/tarvel-export.1.gz ]]; then
  [[ $(man -w tarvel-export) == /usr/share/man/man1/tarvel-export.1.gz ]] || fail "man -w tarvel-export"
fi

# Tab completion of the installed tarvel-export.
completion=/usr/share/bash-completion/completions/tarvel-export
got=$(bash -c 'source "$1"
  COMP_WORDS=(tarvel-export --fo); COMP_CWORD=1; _tarvel_export; echo "${COMPREPLY[*]}"
  COMP_WORDS=(tarvel-export x y --format ""); COMP_CWORD=4; _tarvel_export; echo "${COMPREPLY[*]}"' _ "$completion")
[[ $got == $'--format\ndrv avi mkv mp4' ]] || fail "bash completion offers: $got"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq tarvel-tool >/dev/null
for p in tarvel-tool tarvel-export make-sample-disk; do
  [[ ! -e /usr/bin/$p ]] || fail "/usr/bin/$p is still there after removal"
done
[[ ! -e $desktop ]] || fail "$desktop is still there after removal"
note "removed tarvel-tool; the package passed"
