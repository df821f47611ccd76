#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them (all, or those named).
#   scripts/bench.sh [bench_name ...] [-- benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
      -DVISELLA_BENCH=ON >/dev/null
cmake --build "$build"
names=(); flags=()
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then shift; flags=("$@"); break; fi
    names+=("$1"); shift
done
if [ ${#names[@]} -eq 0 ]; then
    mapfile -t names < <(cd "$build/bin" && ls bench_* 2>/dev/null)
fi
for n in "${names[@]}"; do
    "$build/bin/${n#./}" "${flags[@]}"
done
