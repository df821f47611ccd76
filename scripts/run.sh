#!/usr/bin/env bash
# Builds Visella (installing what is missing) and starts it, optionally with a picture.
#   scripts/run.sh [picture]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVISELLA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target Visella
exec "$root/build/release/bin/Visella" "$@"
