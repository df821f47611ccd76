#!/usr/bin/env bash
# Builds the Debian packages visella_VERSION_ARCH.deb and
# visella-gimp_VERSION_ARCH.deb (Release, installed under /usr) in build/release
# and checks them with lintian; prints their paths.
#   scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" dpkg-dev lintian
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build"
rm -f "$build"/visella*.deb
(cd "$build" && cpack -G DEB >/dev/null)
packages=("$build"/visella*.deb)
# Errors fail the build; warnings are listed.
lintian --fail-on error "${packages[@]}"
printf '%s\n' "${packages[@]}"
