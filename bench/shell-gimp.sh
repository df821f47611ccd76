#!/usr/bin/env bash
# Times Visella's start-up next to GIMP's batch start and quit
# (gimp -i -b '(gimp-quit 0)'), both as fresh processes measured the same way
# by bench_shell. Installs GIMP when it is missing; only this comparison needs it.
#   bench/shell-gimp.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! dpkg-query -W -f='${Status}' gimp 2>/dev/null | grep -q '^install ok installed$'; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: gimp" >&2
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
        --no-install-recommends gimp >/dev/null
fi

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
      -DVISELLA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_shell -j2 >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# A first GIMP start builds its caches; it is not counted.
gimp -i -b '(gimp-quit 0)' >/dev/null 2>&1 || true
"$build/bin/bench_shell"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
