#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config git ccache
      qt6-base-dev libgl1-mesa-dev libjpeg62-turbo-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libssl-dev nlohmann-json3-dev
      libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libfreetype-dev
      fonts-dejavu-core mkvtoolnix tesseract-ocr gstreamer1.0-tools
      gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good gstreamer1.0-libav
      libimage-exiftool-perl
      ffmpeg xvfb xauth clang libclang-rt-14-dev clang-format clang-tidy
      dpkg-dev file lintian desktop-file-utils appstream
      libtsk-dev libewf-dev  # disk images read without mounting
      libcli11-dev
      dosfstools mtools ewf-tools sleuthkit fdisk  # sample disk images and their judges
      chromium poppler-utils)  # the report printed and read back
missing=()
for p in "${PKGS[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
