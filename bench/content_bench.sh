#!/usr/bin/env bash
# The content step, as ratios measured in one run: how long the content tool and the compile of
# its output take, against compiling a one-line program (each repeated, the baseline in the same
# repeat), and the issue data and the reader's size against the bytes of the issue as built.
# Prints the result lines described in bench/bench_support.h.
#   bench/content_bench.sh [BUILD_DIR]      (default build-bench, as scripts/bench.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
cmake -S . -B "$build" -DQUILL_BENCH=ON >/dev/null
cmake --build "$build" --target issuec quillrest quill_issue_size -j "$(nproc)" >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
repeats=5

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
# Median, 25th and 75th percentile of the numbers on standard input, as "median lo hi n".
spread() {
  sort -g | awk '{ v[n++] = $1 }
    function q(p,   pos, i, f) { pos = p * (n - 1); i = int(pos); f = pos - i
                                 return i + 1 < n ? v[i] * (1 - f) + v[i + 1] * f : v[i] }
    END { printf "%.6f %.6f %.6f %d\n", q(0.5), q(0.25), q(0.75), n }'
}
# goal FIGURE LIMIT MEDIAN LO HI N UNIT BASELINE: a result line for "at most LIMIT".
goal() {
  local verdict
  verdict=$(awk -v m="$3" -v l="$2" 'BEGIN { print (m <= l) ? "MET" : "MISSED" }')
  printf 'GOAL | content_bench | %s | <= %.2f%s %s | %.2f%s (middle half %.2f-%.2f of %d) | %s\n' \
    "$1" "$2" "$7" "$8" "$3" "$7" "$4" "$5" "$6" "$verdict"
}
# size_goal FIGURE LIMIT BYTES: a result line for "at most LIMIT times the content bytes".
size_goal() {
  awk -v f="$1" -v l="$2" -v b="$3" -v c="$content" 'BEGIN {
    r = b / c
    printf "GOAL | content_bench | %s | <= %.2fx the content bytes | %.2fx (%d of %d bytes) | %s\n", f, l, r, b, c, (r <= l) ? "MET" : "MISSED" }'
}

flags="-std=c++20 -O2 -I."
echo 'int main() { return 0; }' > "$tmp/one.cpp"
: > "$tmp/tool"
: > "$tmp/compile"
: > "$tmp/base"
for _ in $(seq "$repeats"); do
  base=$(seconds g++ $flags -c "$tmp/one.cpp" -o "$tmp/one.o")
  tool=$(seconds "$build/issue/issuec" issue "$tmp/issue_data.cpp")
  compile=$(seconds g++ $flags -c "$tmp/issue_data.cpp" -o "$tmp/issue_data.o")
  echo "$base" >> "$tmp/base"
  echo "$tool / $base" | bc -l >> "$tmp/tool"
  echo "$compile / $base" | bc -l >> "$tmp/compile"
done
read -r base_s _ _ _ < <(spread < "$tmp/base")

read -r content screens largest < <("$build/bench/quill_issue_size")
data=$(size -A "$tmp/issue_data.o" | awk '$1 ~ /rodata/ {s += $2} END {print s}')
size=$(stat -c %s "$build/quillrest")
strip -o "$tmp/quillrest.stripped" "$build/quillrest"
stripped=$(stat -c %s "$tmp/quillrest.stripped")

printf 'one-line compile %.3f s (median of %d); the issue as built: %d Screens, %d bytes with the help panels, largest Screen %d bytes\n' \
  "$base_s" "$repeats" "$screens" "$content" "$largest"
printf 'issue data in the binary %d bytes; reader binary %d bytes, stripped %d bytes\n' "$data" "$size" "$stripped"
# shellcheck disable=SC2046
goal "content tool run" 2.0 $(spread < "$tmp/tool") x "a one-line compile"
# shellcheck disable=SC2046
goal "compile of the issue data" 10.0 $(spread < "$tmp/compile") x "a one-line compile"
size_goal "issue data in the binary" 1.10 "$data"
size_goal "reader binary, stripped" 2.00 "$stripped"
