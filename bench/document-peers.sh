#!/usr/bin/env bash
# Installs the command-line peers of the document benchmark (djpeg and jpegtran
# from libjpeg-turbo-progs, vips from libvips-tools) when missing, builds the
# benchmark in Release and runs it; it prints the ratios at the end.
#   bench/document-peers.sh [-- benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/peers.sh"
bench_peers libjpeg-turbo-progs libvips-tools
bench_build bench_document
[ "${1:-}" = "--" ] && shift
bench_machine
"$build/bin/bench_document" "$@"
bench_load_after
