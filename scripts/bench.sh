#!/usr/bin/env bash
# Builds the reader and its benchmarks optimised (build-bench/) and runs every benchmark (the
# bench/*_bench programs, the bench/*_bench.sh scripts, given the build directory, and the web
# edition's bench/web_bench.mjs); each
# prints its figures as ratios against a baseline or a peer measured in the same run, with its
# goal and MET or MISSED. Ends with one table of every goal, collected from the result lines
# (bench/bench_support.h describes them) of everything that ran. The whole output is also kept
# in BUILD_DIR/bench.log.
#   scripts/bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make pkg-config libgtest-dev libvterm-dev libncurses-dev bc binutils less
build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON >/dev/null
log="$build/bench.log"
set +e
{
  s=0
  cmake --build "$build" --target bench -j "$(nproc)" || s=1
  for script in bench/*_bench.sh; do  # each is given the build directory
    echo "== $(basename "$script" .sh)"
    "$script" "$build" || s=1
  done
  echo "== web_bench"
  { bash scripts/web.sh >/dev/null && node bench/web_bench.mjs; } || s=1
  exit "$s"
} 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

table=$({ grep '^GOAL | ' "$log" || true; } | awk -F ' [|] ' '
  { for (i = 2; i <= 6; ++i) { f[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    h[2] = "benchmark"; h[3] = "figure"; h[4] = "goal"; h[5] = "measured"; h[6] = "verdict"
    for (i = 2; i <= 6; ++i) if (length(h[i]) > w[i]) w[i] = length(h[i])
    line = ""
    for (i = 2; i <= 6; ++i) line = line sprintf("%-" w[i] "s  ", h[i])
    print line
    for (r = 1; r <= NR; ++r) {
      line = ""
      for (i = 2; i <= 6; ++i) line = line sprintf("%-" w[i] "s  ", f[r, i])
      print line
      if (f[r, 6] == "MET") met++; else missed++
    }
    printf "%d goals: %d met, %d missed\n", NR, met, missed
  }')
printf '\n== all goals\n%s\n' "$table" | tee -a "$log"
exit "$status"
