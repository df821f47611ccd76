#!/usr/bin/env bash
# Times our resampler against libvips ("vips resize --kernel lanczos3") and
# Pillow (LANCZOS) on the same work in one run, and CopyFrom against memcpy
# (the measuring is pixels-peers.py). Wall times and processor times are both
# given: on a machine that others load, the processor times say more.
# Installs the peers (libvips-tools, python3-pil) when they are missing; they
# are needed by this comparison only.
#   bench/pixels-peers.sh [runs]      (default 5 runs per figure; medians are reported)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
# The system's Python, where python3-pil installs Pillow (not one of a version manager).
py=/usr/bin/python3

peers=(libvips-tools python3-pil)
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

# Our benchmark, built in Release by the project's bench script's folder.
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
      -DVISELLA_BENCH=ON >/dev/null
cmake --build "$build" --target bench_pixels -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/dev/shm}/visella-peers.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

"$py" "$root/bench/pixels-peers.py" "$build/bin/bench_pixels" "$work" "$runs"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
