#!/usr/bin/env bash
# Checks that imports between source folders run downward only: each engine
# and window folder includes only the folders below it, the engine never includes Qt or
# a front end, and the fronts never include each other. Prints every include
# that breaks the order and exits 1 if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder -> folders it may include (besides itself)
declare -A allowed=(
  [engine/io]=""
  [engine/jobs]=""
  [engine/formats]="engine/io"
  [engine/render]="engine/formats engine/io"
  [engine/catalogue]="engine/formats engine/io engine/jobs"
  [engine/selection]="engine/export engine/render engine/jobs engine/catalogue engine/formats engine/io"
  [engine/export]="engine/render engine/formats engine/io engine/jobs"
  [cli]="engine/io engine/jobs engine/formats engine/render engine/catalogue engine/selection engine/export"
)
# The windows: the shared widgets at the bottom, then the small windows (source,
# progress, preview) and the export controller, then the main window that owns
# them, then the program.
engine_all="engine/io engine/jobs engine/formats engine/render engine/catalogue engine/selection engine/export"
allowed[gui/common]="$engine_all"
allowed[gui/export_controller]="$engine_all"
allowed[gui/source_dialog]="$engine_all gui/common"
allowed[gui/progress_window]="$engine_all gui/common"
allowed[gui/preview_dialog]="$engine_all gui/common"
allowed[gui/main_window]="$engine_all gui/common gui/source_dialog gui/progress_window gui/export_controller gui/preview_dialog"
allowed[gui/app]="${allowed[gui/main_window]} gui/main_window"
allowed[gui]="${allowed[gui/app]} gui/app"

bad=0
while IFS= read -r file; do
  rel=${file#src/}
  case $rel in
    engine/* | gui/*/*) folder=$(echo "$rel" | cut -d/ -f1-2) ;;
    *) folder=$(echo "$rel" | cut -d/ -f1) ;;
  esac
  if [[ -z ${allowed[$folder]+set} ]]; then
    echo "$file: folder $folder has no place in the layer order (add it to $0)"
    bad=1
    continue
  fi
  while IFS= read -r line; do
    target=$(echo "$line" | sed -E 's/^#include "([^"]*)".*/\1/')
    case $target in
      engine/* | gui/*/*) tfolder=$(echo "$target" | cut -d/ -f1-2) ;;
      */*) tfolder=$(echo "$target" | cut -d/ -f1) ;;
      *) continue ;;  # a file beside this one
    esac
    [[ $tfolder == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $tfolder "* ]]; then
      echo "$file: includes $target ($folder may not include $tfolder)"
      bad=1
    fi
  done < <(grep -E '^#include "' "$file" || true)
  if [[ $folder == engine/* ]] && grep -qE '^#include <Q' "$file"; then
    echo "$file: the engine includes Qt"
    bad=1
  fi
done < <(find src -name '*.h' -o -name '*.cpp' | sort)
if [[ $bad -eq 0 ]]; then
  echo "layers: every include runs downward"
fi
exit $bad
