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
. "$root/bench/peers.sh"
runs=${1:-5}
# The system's Python, where python3-pil installs Pillow (not one of a version manager).
py=/usr/bin/python3

bench_peers libvips-tools python3-pil

# Our benchmark, built in Release by the project's bench script's folder.
bench_build bench_pixels

work=$(mktemp -d "${TMPDIR:-/dev/shm}/visella-peers.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

bench_machine

"$py" "$root/bench/pixels-peers.py" "$build/bin/bench_pixels" "$work" "$runs"
bench_load_after
