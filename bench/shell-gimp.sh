#!/usr/bin/env bash
# Times Visella's start-up next to GIMP's batch start and quit
# (gimp -i -b '(gimp-quit 0)'), both as fresh processes measured the same way
# by bench_shell. Installs GIMP when it is missing; only this comparison needs it.
#   bench/shell-gimp.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/peers.sh"

bench_peers gimp

bench_build bench_shell

bench_machine
# A first GIMP start builds its caches; it is not counted.
gimp -i -b '(gimp-quit 0)' >/dev/null 2>&1 || true
"$build/bin/bench_shell"
bench_load_after
