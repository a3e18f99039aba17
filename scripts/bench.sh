#!/usr/bin/env bash
# Builds the reader and its benchmarks optimised (build-bench/) and runs every benchmark; each
# prints its figures as ratios against a baseline measured in the same run.
#   scripts/bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make pkg-config libgtest-dev libvterm-dev bc binutils
build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target bench -j "$(nproc)"
echo "== content_bench"
bench/content_bench.sh "$build"
echo "== web_bench"
bash scripts/web.sh >/dev/null
node bench/web_bench.mjs
