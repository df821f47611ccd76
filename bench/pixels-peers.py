"""Times libvips and Pillow on the resampling work of bench_pixels, runs
bench_pixels, and prints both side by side with their ratios.

    pixels-peers.py BENCH_PIXELS WORK_FOLDER RUNS

Run by pixels-peers.sh, which installs the peers and builds the benchmark."""
import json
import os
import resource
import statistics
import subprocess
import sys
import time

from PIL import Image

bench, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
lanczos = getattr(Image, "Resampling", Image).LANCZOS

# (label, picture, Pillow size, vips scale, our benchmark's arguments)
WORK = [
    ("6000x4000 -> 3000x2000", "large", (3000, 2000), "0.5", "sw:6000/sh:4000/dw:3000/dh:2000"),
    ("6000x4000 -> 1500x1000", "large", (1500, 1000), "0.25", "sw:6000/sh:4000/dw:1500/dh:1000"),
    ("1000x667 -> 3000x2001", "small", (3000, 2001), "3", "sw:1000/sh:667/dw:3000/dh:2001"),
]
SIZES = {"large": (6000, 4000), "small": (1000, 667)}


def ms(values):
    return statistics.median(values) * 1000


def time_vips(args):
    """Median wall and processor (user + system) milliseconds of a vips command."""
    wall, cpu = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(["vips"] + args, check=True, stdout=subprocess.DEVNULL)
        wall.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return ms(wall), ms(cpu)


def time_pillow(picture, size):
    wall, cpu = [], []
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        picture.resize(size, lanczos)
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return ms(wall), ms(cpu)


def main():
    pictures = {}
    for name, size in SIZES.items():
        pictures[name] = Image.frombytes("RGB", size, os.urandom(size[0] * size[1] * 3))
        pictures[name].save(f"{work}/{name}.ppm")
        subprocess.run(["vips", "copy", f"{work}/{name}.ppm", f"{work}/{name}.v"], check=True)

    ours_json = subprocess.run(
        [bench, f"--benchmark_repetitions={runs}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    ours_runs = json.loads(ours_json)["benchmarks"]

    def ours(prefix, field):
        values = [b[field] for b in ours_runs
                  if b["name"].startswith(prefix) and b.get("run_type") == "iteration"]
        if not values:
            raise SystemExit(f"no runs of {prefix}")
        return statistics.median(values)

    rows = []
    for label, name, size, scale, args in WORK:
        vips_wall, vips_cpu = time_vips(
            ["resize", f"{work}/{name}.v", f"{work}/out.v", scale, "--kernel", "lanczos3"])
        pillow_wall, pillow_cpu = time_pillow(pictures[name], size)
        rows.append((label, ours(f"BM_Resample/{args}/threads:0", "real_time"), vips_wall,
                     pillow_wall, ours(f"BM_Resample/{args}/threads:1", "cpu_time"), vips_cpu,
                     pillow_cpu))
    copy_wall, _ = time_vips(["copy", f"{work}/large.v", f"{work}/out.v"])

    print(f"\nmedians of {runs} runs in ms; vips is a command-line run that includes loading "
          f"and saving a .v file (vips copy of the large picture: {copy_wall:.1f} ms)")
    header = f"{'work':24} {'ours':>8} {'vips':>8} {'Pillow':>8} {'vips/ours':>10} {'Pillow/ours':>12}"
    for title, first in (("wall time, ours on all cores", 1),
                         ("processor time (user + system), ours on one thread", 4)):
        print(f"\n{title}:\n{header}")
        for row in rows:
            o, v, p = row[first:first + 3]
            print(f"{row[0]:24} {o:8.1f} {v:8.1f} {p:8.1f} {v / o:10.2f} {p / o:12.2f}")
    c, m = ours("BM_CopyFrom", "real_time"), ours("BM_Memcpy", "real_time")
    print(f"\nCopyFrom 6000x4000: {c:.2f} ms, memcpy {m:.2f} ms: "
          f"{100 * m / c:.0f} % of memcpy speed")


main()
