#!/usr/bin/env bash
# Builds the reader (installing a compiler and CMake when missing) and starts it.
# Arguments go to the reader: scripts/play.sh /0 starts in bare mode.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
exec build/quillrest "$@"
