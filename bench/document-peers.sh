#!/usr/bin/env bash
# Installs the command-line peers of the document benchmark (djpeg and jpegtran
# from libjpeg-turbo-progs, vips from libvips-tools) when missing, builds the
# benchmark in Release and runs it twice, printing the ratios ours / peer (wall
# and processor time, same file, same run) at the end of each:
#   1. on the machine as it is (run it when `uptime` shows the lowest load);
#   2. with one core kept busy by a competing program (a busy loop at nice 0
#      pinned to the last core), which the script starts before and ends after
#      the run, on every way out. Only open, spot save and rotate-then-save
#      run here: their wall time is what a user on a busy machine waits.
#   bench/document-peers.sh [-- benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/peers.sh"
bench_peers libjpeg-turbo-progs libvips-tools
bench_build bench_document
[ "${1:-}" = "--" ] && shift

busy=""
stop_busy() {
    if [ -n "$busy" ]; then
        kill "$busy" 2>/dev/null || true
        wait "$busy" 2>/dev/null || true
        busy=""
    fi
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT
trap 'stop_busy; exit 143' TERM

echo "== the machine as it is"
bench_machine
"$build/bin/bench_document" "$@"
bench_load_after

core=$(($(nproc) - 1))
echo
echo "== core $core kept busy by another program"
taskset -c "$core" nice -n 0 sh -c 'while :; do :; done' &
busy=$!
sleep 1
bench_machine
"$build/bin/bench_document" --benchmark_filter='OpenJpeg|djpeg|SpotEdit|RotateRight|jpegtran' "$@"
stop_busy
bench_load_after
