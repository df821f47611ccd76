#!/usr/bin/env bash
# Installs every Debian package Visella needs to build, run and test, or, when
# packages are named, only those (the benchmarks' peers name theirs).
# Non-interactive and idempotent: when everything is present it only checks
# and returns. Uses sudo only when not run as root.
#   scripts/install-deps.sh [package ...]
set -euo pipefail

packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  # GUI: Qt 6 Widgets, Test, Svg, Print Support, platform plug-ins
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-qpa-plugins libgl-dev
  # Qt's own texts (the standard file dialog) in the interface language
  qt6-translations-l10n
  # image codecs, metadata, colour
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libtiff-dev
  libexiv2-dev liblcms2-dev
  # the display's colour profile, read from the X server
  libxcb1-dev
  # scanning (libsane1 holds the backends, among them the test backend of the tests)
  libsane-dev libsane1 sane-utils
  # tests, benchmarks, fuzzing, formatting
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  # jpegtran, the reference of the lossless JPEG tests
  libjpeg-turbo-progs
  # a real X server for screenshots
  xvfb xauth
  # the installed program: icons rendered from SVG, the desktop files validated
  librsvg2-bin desktop-file-utils appstream
  # the GIMP plug-in, and GIMP itself for its headless tests
  libgimp2.0-dev gimp
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
