#!/usr/bin/env bash
# Times our resampler against libvips ("vips resize --kernel lanczos3") and
# Pillow (LANCZOS) on the same work in one run, and CopyFrom against memcpy.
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

# The pictures the peers work on: the sizes our benchmark uses.
"$py" - "$work" <<'EOF'
import os, sys
from PIL import Image
work = sys.argv[1]
for name, size in (("large", (6000, 4000)), ("small", (1000, 667))):
    Image.frombytes("RGB", size, os.urandom(size[0] * size[1] * 3)).save(f"{work}/{name}.ppm")
EOF
vips copy "$work/large.ppm" "$work/large.v"
vips copy "$work/small.ppm" "$work/small.v"

# Median wall time in milliseconds of a command run $runs times.
median_ms() {
    local t=()
    for _ in $(seq "$runs"); do
        local s e
        s=$(date +%s%N)
        "$@" >/dev/null
        e=$(date +%s%N)
        t+=($(((e - s) / 1000)))
    done
    printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

vips_half=$(median_ms vips resize "$work/large.v" "$work/out.v" 0.5 --kernel lanczos3)
vips_quarter=$(median_ms vips resize "$work/large.v" "$work/out.v" 0.25 --kernel lanczos3)
vips_triple=$(median_ms vips resize "$work/small.v" "$work/out.v" 3 --kernel lanczos3)
vips_copy=$(median_ms vips copy "$work/large.v" "$work/out.v")

read -r pil_half pil_quarter pil_triple < <("$py" - "$work" "$runs" <<'EOF'
import statistics, sys, time
from PIL import Image
work, runs = sys.argv[1], int(sys.argv[2])
lanczos = getattr(Image, "Resampling", Image).LANCZOS
large = Image.open(f"{work}/large.ppm"); large.load()
small = Image.open(f"{work}/small.ppm"); small.load()
out = []
for im, size in ((large, (3000, 2000)), (large, (1500, 1000)), (small, (3000, 2001))):
    t = []
    for _ in range(runs):
        s = time.perf_counter(); im.resize(size, lanczos); t.append(time.perf_counter() - s)
    out.append(f"{statistics.median(t) * 1000:.1f}")
print(" ".join(out))
EOF
)

"$build/bin/bench_pixels" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$work/ours.json" 2>/dev/null

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
"$py" - "$work/ours.json" "$vips_half" "$vips_quarter" "$vips_triple" "$vips_copy" \
    "$pil_half" "$pil_quarter" "$pil_triple" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def ours(prefix):
    for b in runs:
        if b["name"].startswith(prefix) and b.get("aggregate_name") == "median":
            return b["real_time"]
    raise SystemExit(f"no median for {prefix}")
vh, vq, vt, vc, ph, pq, pt = map(float, sys.argv[2:9])
work = [("6000x4000 -> 3000x2000", "sw:6000/sh:4000/dw:3000/dh:2000", vh, ph),
        ("6000x4000 -> 1500x1000", "sw:6000/sh:4000/dw:1500/dh:1000", vq, pq),
        ("1000x667 -> 3000x2001", "sw:1000/sh:667/dw:3000/dh:2001", vt, pt)]
print(f"\nmedian wall times in ms; vips includes loading and saving a .v file "
      f"(vips copy of the large picture: {vc:.1f} ms)")
print(f"{'work':24} {'ours':>8} {'ours 1T':>8} {'vips':>8} {'Pillow':>8} {'vips/ours':>10} {'Pillow/ours':>12}")
for label, args, v, p in work:
    o = ours(f"BM_Resample/{args}/threads:0")
    o1 = ours(f"BM_Resample/{args}/threads:1")
    print(f"{label:24} {o:8.1f} {o1:8.1f} {v:8.1f} {p:8.1f} {v / o:10.2f} {p / o:12.2f}")
c, m = ours("BM_CopyFrom"), ours("BM_Memcpy")
print(f"\nCopyFrom 6000x4000: {c:.2f} ms, memcpy {m:.2f} ms: {100 * m / c:.0f} % of memcpy speed")
EOF
