#!/usr/bin/env bash
# Installs the command-line peers of the document benchmark (djpeg and jpegtran
# from libjpeg-turbo-progs, vips from libvips-tools) when missing, builds the
# benchmark in Release and runs it; it prints the ratios at the end.
#   bench/document-peers.sh [-- benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
peers=(libjpeg-turbo-progs libvips-tools)
missing=()
for p in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
        missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
fi
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
      -DVISELLA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_document -j2 >/dev/null
[ "${1:-}" = "--" ] && shift
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bin/bench_document" "$@"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
