#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one for a while.
#   fuzz/run.sh TARGET [SECONDS]      e.g. fuzz/run.sh sdf 600
# The corpus grows in fuzz/corpus-TARGET (not committed), seeded from
# fuzz/seeds/TARGET; findings are written to fuzz/out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?target name}
seconds=${2:-60}
bash "$root/scripts/install-deps.sh"
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVISELLA_FUZZ=ON >/dev/null
cmake --build "$build" --target "fuzz_$target"
corpus="$root/fuzz/corpus-$target"
mkdir -p "$corpus" "$root/fuzz/out"
seeds=()
[ -d "$root/fuzz/seeds/$target" ] && seeds=("$root/fuzz/seeds/$target")
"$build/bin/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$root/fuzz/out/" \
    -print_final_stats=1 "$corpus" "${seeds[@]}"
