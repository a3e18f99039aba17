#!/usr/bin/env bash
# The content step: how long the content tool and the compile of its output take, against
# compiling a one-line program in the same run, and the reader's size against the bytes of the
# issue it holds.
#   bench/content_bench.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target issuec quillrest -j "$(nproc)" >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
flags="-std=c++20 -O2 -I."
echo 'int main() { return 0; }' > "$tmp/one.cpp"
base=$(seconds g++ $flags -c "$tmp/one.cpp" -o "$tmp/one.o")
tool=$(seconds "$build/issue/issuec" issue "$tmp/issue_data.cpp")
"$build/issue/issuec" issue "$tmp/issue_data.cpp" >/dev/null
compile=$(seconds g++ $flags -c "$tmp/issue_data.cpp" -o "$tmp/issue_data.o")
content=313421
size=$(stat -c %s "$build/quillrest")
strip -o "$tmp/quillrest.stripped" "$build/quillrest"
stripped=$(stat -c %s "$tmp/quillrest.stripped")
data=$(size -A "$tmp/issue_data.o" | awk '$1 ~ /rodata/ {s += $2} END {print s}')
printf 'content tool run          %6.3f s  = %5.2fx a one-line compile (%.3f s)\n' "$tool" "$(echo "$tool / $base" | bc -l)" "$base"
printf 'compile of the issue data %6.3f s  = %5.2fx a one-line compile\n' "$compile" "$(echo "$compile / $base" | bc -l)"
printf 'issue data in the binary  %7d bytes = %5.2fx the %d bytes of content\n' "$data" "$(echo "$data / $content" | bc -l)" "$content"
printf 'reader binary             %7d bytes = %5.2fx the content (stripped %d = %5.2fx)\n' "$size" "$(echo "$size / $content" | bc -l)" "$stripped" "$(echo "$stripped / $content" | bc -l)"
