#!/usr/bin/env bash
# The test command (CI runs it and nothing else). Installs what is missing, then
#   1. builds with gcc, AddressSanitizer and UndefinedBehaviorSanitizer (-O1) and
#      runs every test through CTest (the layer and format checks among them);
#   2. builds the core with clang in Release (-O2; the AVX2 paths are taken
#      where the processor has AVX2) and runs the core tests;
#   3. builds the libFuzzer targets with clang and replays each one's seed
#      corpus (fuzz/seeds/TARGET) once.
# Warnings are errors in every build. Exits non-zero on any failure.
#   scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
jobs=$(nproc)
# ccache keeps its cache where it is, not in the temporary home below.
CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || true)}"
if [ -n "$CCACHE_DIR" ]; then export CCACHE_DIR; fi

# The tests never see the real home folder: settings, Qt's own files and
# everything else they write go to a temporary folder removed afterwards.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# 1. gcc with sanitizers. -O1 with line tables: reports keep file and line,
# assertions stay on, and the build takes about half the time of -O2 -g. The
# layers are shared libraries here, so the test programs do not each carry a
# copy of them. Benchmarks are left out (scripts/bench.sh builds them in Release).
echo "== gcc, AddressSanitizer + UndefinedBehaviorSanitizer: every test"
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DVISELLA_SANITIZE=ON -DVISELLA_SHARED_LAYERS=ON -DVISELLA_TESTS=ON -DVISELLA_BENCH=OFF \
      -DVISELLA_WERROR=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# 2. clang in Release: the optimised, vectorised and threaded code as it ships.
echo "== clang, Release (-O2): the core tests"
if grep -qw avx2 /proc/cpuinfo; then
    echo "This processor has AVX2: the AVX2 paths are taken."
else
    echo "This processor has no AVX2: only the portable paths run."
fi
release="$root/build/clang-release"
CC=clang CXX=clang++ cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DVISELLA_GUI=OFF -DVISELLA_TESTS=ON -DVISELLA_BENCH=OFF -DVISELLA_WERROR=ON >/dev/null
cmake --build "$release"
ctest --test-dir "$release" --output-on-failure -j"$jobs" -E '^(format|layers)$'

# 3. The fuzz targets, each on its seeds once (new findings need fuzz/run.sh).
echo "== clang, libFuzzer: every fuzz target replays its seeds"
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVISELLA_FUZZ=ON -DVISELLA_WERROR=ON >/dev/null
cmake --build "$fuzz" --target fuzz_targets
passed=0
failed=0
for program in "$fuzz"/bin/fuzz_*; do
    target=${program##*/fuzz_}
    mapfile -t seeds < <(find "$root/fuzz/seeds/$target" -type f 2>/dev/null | sort)
    if [ ${#seeds[@]} -eq 0 ]; then
        echo "fuzz $target: no seeds in fuzz/seeds/$target"
        failed=$((failed + 1))
    elif "$program" -rss_limit_mb=4096 "${seeds[@]}" >"$scratch/fuzz-$target.log" 2>&1; then
        echo "fuzz $target: ${#seeds[@]} seeds replayed"
        passed=$((passed + 1))
    else
        cat "$scratch/fuzz-$target.log"
        echo "fuzz $target: FAILED"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
