#!/usr/bin/env bash
# Times our codecs against libjpeg-turbo's djpeg and cjpeg (libjpeg-turbo-progs)
# and vips (libvips-tools) on the same 6000 x 4000 files in one run, and prints
# the ratios with the quarter turn and the peak memory of a JPEG decode.
# Installs the peers when they are missing; only this comparison needs them.
#   bench/codecs-peers.sh [runs]      (default 5 runs per figure; medians are reported)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/peers.sh"
runs=${1:-5}

bench_peers libjpeg-turbo-progs libvips-tools

bench_build bench_codecs

# The files live on disk (not /dev/shm), as a user's pictures do.
work=$(mktemp -d "$root/build/codecs-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT

bench_machine

# Ours first: it writes photo.jpg (quality 90), photo.png, photo.tif and photo.ppm.
VISELLA_CODECS_BENCH_DIR="$work" "$build/bin/bench_codecs" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json" 2>/dev/null
cp "$work/ours.json" "$build/codecs-ours.json" # kept for a look at every figure

# The peers, each run $runs times: median wall time and median processor time
# (user + system of the process and its threads) in milliseconds.
python3 - "$work" "$runs" >"$work/peers.txt" <<'PY'
import os, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
peers = {
    "djpeg": ["djpeg", "-outfile", "/dev/null", "photo.jpg"],
    "djpeg -scale 1/8": ["djpeg", "-scale", "1/8", "-outfile", "/dev/null", "photo.jpg"],
    "cjpeg -quality 80": ["cjpeg", "-quality", "80", "-outfile", "peer.jpg", "photo.ppm"],
    "vips avg png": ["vips", "avg", "photo.png"],
    "vips avg tif": ["vips", "avg", "photo.tif"],
    "vips avg ppm": ["vips", "avg", "photo.ppm"],
    "vips copy ppm->png": ["vips", "copy", "photo.ppm", "peer.png"],
    "vips tiffsave lzw": ["vips", "tiffsave", "photo.ppm", "peer.tif", "--compression", "lzw",
                          "--predictor", "horizontal"],
}
for name, cmd in peers.items():
    wall, cpu = [], []
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall.append((time.perf_counter() - start) * 1000)
        cpu.append((usage.ru_utime + usage.ru_stime) * 1000)
        if status != 0:
            raise SystemExit(f"{name} failed")
    print(f"{name}\t{statistics.median(wall):.1f}\t{statistics.median(cpu):.1f}")
PY

bench_load_after
python3 - "$work/ours.json" "$work/peers.txt" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
peers = {}
for line in open(sys.argv[2]):
    name, wall, cpu = line.rstrip("\n").split("\t")
    peers[name] = (float(wall), float(cpu))
def ours(name):
    for b in runs:
        if (b["run_name"].replace("/process_time", "").replace("/real_time", "") == name
                and b.get("aggregate_name") == "median"):
            return b["real_time"], b["cpu_time"], b
    raise SystemExit(f"no median for {name}")
rows = [("JPEG decode into a bitmap", "BM_DecodeJpeg", "djpeg", 1.1),
        ("148-pixel thumbnail", "BM_ThumbnailJpeg148", "djpeg -scale 1/8", 1.2),
        ("JPEG encode q80 to a file", "BM_EncodeJpegQ80/memory:0", "cjpeg -quality 80", 1.1),
        ("JPEG encode q80 in memory", "BM_EncodeJpegQ80/memory:1", "cjpeg -quality 80", 1.1),
        ("PNG decode", "BM_DecodePng", "vips avg png", 1.0),
        ("TIFF decode", "BM_DecodeTiff", "vips avg tif", 1.0),
        ("PNG encode to a file", "BM_EncodePng/memory:0", "vips copy ppm->png", 1.0),
        ("TIFF encode to a file", "BM_EncodeTiff/memory:0", "vips tiffsave lzw", 1.0)]
print("\nmedians in ms on 6000x4000; peers include starting the program; cpu = user + system")
print(f"(vips avg of the PPM alone: {peers['vips avg ppm'][0]:.1f} ms wall, {peers['vips avg ppm'][1]:.1f} ms cpu)")
print(f"{'work':27} {'ours':>7} {'peer':>7} {'ratio':>6} {'ours cpu':>9} {'peer cpu':>9} {'ratio':>6} {'limit':>6}  peer")
for label, name, peer, limit in rows:
    ow, oc, _ = ours(name)
    pw, pc = peers[peer]
    print(f"{label:27} {ow:7.1f} {pw:7.1f} {ow / pw:6.2f} {oc:9.1f} {pc:9.1f} {oc / pc:6.2f} {limit:6.1f}  {peer}")
for right in (0, 1):
    w, c, _ = ours(f"BM_QuarterTurn/right:{right}")
    print(f"quarter turn {'right' if right else 'left'} of 24 Mpx: {w:.1f} ms wall, {c:.1f} ms cpu "
          f"(both threads; limit 60 ms wall)")
_, _, b = ours("BM_DecodeJpegPeakMemory/iterations:1")
print(f"peak memory of a JPEG decode: {b['peak_over_bitmap']:.3f} x the bitmap (limit 1.10)")
PY
