#!/usr/bin/env bash
# Builds Visella with AddressSanitizer and UndefinedBehaviorSanitizer (installing
# what is missing) and runs every test through CTest. Exits non-zero on any failure.
#   scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

# -O1 with line tables: sanitizer reports keep file and line, assertions stay on,
# and the build takes about half the time of -O2 -g. Benchmarks are left out
# (scripts/bench.sh builds them in Release).
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DVISELLA_SANITIZE=ON -DVISELLA_TESTS=ON -DVISELLA_BENCH=OFF >/dev/null
cmake --build "$build"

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

ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
