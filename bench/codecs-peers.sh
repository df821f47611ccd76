#!/usr/bin/env bash
# Times our codecs against libjpeg-turbo's djpeg and cjpeg (libjpeg-turbo-progs)
# and vips (libvips-tools) on the same 6000 x 4000 files in one run, and prints
# the ratios with the quarter turn and the peak memory of a JPEG decode.
# Installs the peers when they are missing; only this comparison needs them.
#   bench/codecs-peers.sh [runs]      (default 5 runs per figure; medians are reported)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}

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
cmake --build "$build" --target bench_codecs -j2 >/dev/null

# The files live on disk (not /dev/shm), as a user's pictures do.
work=$(mktemp -d "$root/build/codecs-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# Ours first: it writes photo.jpg (quality 90), photo.png, photo.tif and photo.ppm.
VISELLA_CODECS_BENCH_DIR="$work" "$build/bin/bench_codecs" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json" 2>/dev/null

median_ms() {
    local t=()
    for _ in $(seq "$runs"); do
        local s e
        s=$(date +%s%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s%N)
        t+=($(((e - s) / 1000)))
    done
    printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

djpeg_full=$(median_ms djpeg -outfile /dev/null "$work/photo.jpg")
djpeg_eighth=$(median_ms djpeg -scale 1/8 -outfile /dev/null "$work/photo.jpg")
cjpeg_q80=$(median_ms cjpeg -quality 80 -outfile "$work/peer.jpg" "$work/photo.ppm")
vips_png_dec=$(median_ms vips avg "$work/photo.png")
vips_tif_dec=$(median_ms vips avg "$work/photo.tif")
vips_png_enc=$(median_ms vips copy "$work/photo.ppm" "$work/peer.png")
vips_tif_enc=$(median_ms vips tiffsave "$work/photo.ppm" "$work/peer.tif" --compression lzw \
    --predictor horizontal)
vips_ppm=$(median_ms vips avg "$work/photo.ppm")

echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/ours.json" "$djpeg_full" "$djpeg_eighth" "$cjpeg_q80" "$vips_png_dec" \
    "$vips_tif_dec" "$vips_png_enc" "$vips_tif_enc" "$vips_ppm" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def ours(name, key="real_time"):
    for b in runs:
        if b["run_name"] == name and b.get("aggregate_name") == "median":
            return b[key]
    raise SystemExit(f"no median for {name}")
dj, dj8, cj, vpd, vtd, vpe, vte, vppm = map(float, sys.argv[2:10])
rows = [("JPEG decode into a bitmap", "BM_DecodeJpeg", "djpeg", dj, 1.1),
        ("148-pixel thumbnail", "BM_ThumbnailJpeg148", "djpeg -scale 1/8", dj8, 1.2),
        ("JPEG encode q80 to a file", "BM_EncodeJpegQ80/memory:0", "cjpeg -quality 80", cj, 1.1),
        ("JPEG encode q80 in memory", "BM_EncodeJpegQ80/memory:1", "cjpeg -quality 80", cj, 1.1),
        ("PNG decode", "BM_DecodePng", "vips avg", vpd, 1.0),
        ("TIFF decode", "BM_DecodeTiff", "vips avg", vtd, 1.0),
        ("PNG encode to a file", "BM_EncodePng/memory:0", "vips copy ppm->png", vpe, 1.0),
        ("TIFF encode to a file", "BM_EncodeTiff/memory:0", "vips tiffsave lzw", vte, 1.0)]
print("\nmedian wall times in ms on 6000x4000; the peers' times include starting the program")
print(f"(vips avg of the PPM alone: {vppm:.1f} ms)")
print(f"{'work':28} {'ours':>8} {'peer':>8} {'ours/peer':>10} {'limit':>6}  peer")
for label, name, peer, p, limit in rows:
    o = ours(name)
    print(f"{label:28} {o:8.1f} {p:8.1f} {o / p:10.2f} {limit:6.1f}  {peer}")
print(f"\nquarter turn left / right of 24 Mpx: {ours('BM_QuarterTurn/right:0'):.1f} / "
      f"{ours('BM_QuarterTurn/right:1'):.1f} ms (limit 60)")
peak = ours("BM_DecodeJpegPeakMemory/iterations:1", "peak_over_bitmap")
print(f"peak memory of a JPEG decode: {peak:.3f} x the bitmap (limit 1.10)")
PY
