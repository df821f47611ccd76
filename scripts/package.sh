#!/usr/bin/env bash
# Builds the Debian package visella_VERSION_ARCH.deb (Release, installed under
# /usr) in build/release and checks it with lintian.
#   scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" dpkg-dev lintian
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls -t "$build"/visella_*.deb | head -1)
# Errors fail the build; warnings are listed.
lintian --fail-on error "$package"
echo "$package"
