# Sourced by the scripts that time Visella against other programs
# (bench/*-peers.sh, bench/shell-gimp.sh); expects $root, the repository.
#   bench_peers PACKAGE...  installs the Debian packages of the peers when missing
#   bench_build TARGET      builds one benchmark in Release in build/bench; sets $build
#   bench_machine           prints the cores, the processor and the load average
#   bench_load_after        prints the load average once the run is over

bench_peers() {
    bash "$root/scripts/install-deps.sh" "$@"
}

bench_build() {
    build="$root/build/bench"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISELLA_TESTS=OFF \
          -DVISELLA_BENCH=ON >/dev/null
    cmake --build "$build" --target "$1" -j2 >/dev/null
}

bench_machine() {
    echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
}

bench_load_after() {
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}
