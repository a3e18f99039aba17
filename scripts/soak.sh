#!/usr/bin/env bash
# A seeded, bounded soak of the reader built with AddressSanitizer and UndefinedBehaviorSanitizer:
# random keys in every place of the magazine, resizes and resize storms, stops and continues,
# ending signals and a terminal that stops reading, each run in a pseudo-terminal. After every
# run the terminal must be as it was and no sanitizer may have reported anything.
#   scripts/soak.sh [SECONDS] [SEED]        (default 120 s, seed 1)
# Prints the figures and every finding with the seed and run that reproduce it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make pkg-config libgtest-dev libgmock-dev libvterm-dev
seconds="${1:-120}"
seed="${2:-1}"
cmake -S . -B build-sanitize -DQUILL_TESTS=ON -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON >/dev/null
cmake --build build-sanitize --target quillrest soak -j "$(nproc)" >/dev/null
exec build-sanitize/tests/soak --seed "$seed" --seconds "$seconds"
