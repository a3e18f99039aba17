#!/usr/bin/env bash
# The reader as it is installed and shipped, from a build directory that has been built:
# the install tree, the Debian package made from the same build (its files, fields and unpacked
# binary), and lintian and groff without a warning. Installs the Debian tools it needs.
#   scripts/test-package.sh [BUILD_DIR]      (default build)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages lintian groff man-db dpkg-dev binutils xz-utils strace
build="$(realpath "${1:-build}")"
version="$(dpkg-parsechangelog -l packaging/changelog -S Version)"
deb_name="quillrest_${version}_$(dpkg --print-architecture).deb"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
same() {  # what, expected, got
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff -u <(printf '%s\n' "$2") <(printf '%s\n' "$3") | tail -n +3 >&2 || true
  fi
}

# Everything installed, below the prefix: mode and path. The .deb holds the same under usr/.
installed="\
drwxr-xr-x bin
-rwxr-xr-x bin/quillrest
drwxr-xr-x libexec
drwxr-xr-x libexec/quillrest
-rwxr-xr-x libexec/quillrest/quillrest-door
-rwxr-xr-x libexec/quillrest/quillrest-telnetd
drwxr-xr-x share
drwxr-xr-x share/doc
drwxr-xr-x share/doc/quillrest
-rw-r--r-- share/doc/quillrest/README.md
-rw-r--r-- share/doc/quillrest/changelog.gz
-rw-r--r-- share/doc/quillrest/copyright
drwxr-xr-x share/man
drwxr-xr-x share/man/man1
-rw-r--r-- share/man/man1/quillrest.1.gz"

# The sections of the manual page, in order.
man_sections="\
NAME
SYNOPSIS
DESCRIPTION
OPTIONS
KEYS
SAVING AN ARTICLE
BARE MODE
SERVING REMOTE CALLERS
TERMINALS
ENVIRONMENT
EXIT STATUS
FILES
COPYRIGHT
SEE ALSO"

echo "== install tree"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
same "installed files" "$installed" "$(cd "$tmp/prefix" && find . -mindepth 1 -printf '%M %P\n' | sort -k2)"
cmp -s LICENSE "$tmp/prefix/share/doc/quillrest/copyright" || fail "the copyright file is not LICENSE"
same "installed --version" "quillrest $version" "$("$tmp/prefix/bin/quillrest" --version | head -n 1)"
same "man finds the installed page" "$tmp/prefix/share/man/man1/quillrest.1.gz" \
  "$(man -M "$tmp/prefix/share/man" -w quillrest)"
same "installed page is the source" "$(cat man/quillrest.1)" \
  "$(zcat "$tmp/prefix/share/man/man1/quillrest.1.gz")"

echo "== manual page"
warnings="$(groff -t -man -ww -z man/quillrest.1 2>&1)"
same "groff -t -man -ww -z says nothing" "" "$warnings"
# As man shows it at each width: no warning, no table wider than the page (80 columns), and no
# blank line but those of the page itself: the page as man renders it equals the same page on a
# page length so long that tbl's rows never meet its end (where they would get a blank line).
for width in 60 80 100 132; do
  rendered="$(MANWIDTH=$width man --warnings -l man/quillrest.1 2>"$tmp/man-warnings")"
  same "man -l --warnings says nothing at $width columns" "" "$(cat "$tmp/man-warnings")"
  same "no stray blank line at $width columns" \
    "$({ printf "'\\\\\" t\n.pl 100000v\n"; cat man/quillrest.1; } | MANWIDTH=$width man -l - 2>/dev/null)" \
    "$rendered"
  [ "$width" -ne 80 ] || [ "$(printf '%s\n' "$rendered" | wc -L)" -le 80 ] ||
    fail "the page is wider than 80 columns"
done
same "manual page sections" "$man_sections" "$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' man/quillrest.1)"
grep -q "^\.TH QUILLREST 1 [0-9-]* \"quillrest $version\"" man/quillrest.1 ||
  fail "the page's .TH line does not name version $version"

echo "== the serving recipes"
# Every command and configuration block of the README's serving section is in the manual page
# too, word for word (spaces and line breaks aside). (tests/serve_test.cpp runs the recipes as
# the README has them.)
collapse() { tr -s ' \n' '  ' | sed 's/^ //;s/ $//'; }
page="$(MANWIDTH=200 man -l man/quillrest.1 2>/dev/null | collapse)"
blocks=0
while IFS= read -r -d '' block; do
  blocks=$((blocks + 1))
  one="$(printf '%s' "$block" | collapse)"
  case "$page" in *"$one"*) ;; *) fail "the manual page lacks the README's: $one" ;; esac
done < <(awk '/^### Serving the reader/ { on = 1; next } /^## / { on = 0 }
  on && /^    / { sub(/^    /, ""); print; next } on && /^$/ { print "" }' README.md |
  awk -v RS= '{ printf "%s%c", $0, 0 }')
[ "$blocks" -gt 0 ] || fail "no command block found in the README's serving section"

echo "== Debian package"
cpack --config "$build/CPackConfig.cmake" -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; exit 1; }
deb="$tmp/cpack/$deb_name"
[ -f "$deb" ] || { fail "cpack made no $deb_name"; exit 1; }
same "package contents" "$(printf 'd ./usr/\n%s\n' "$installed" | awk '
  NR == 1 { print "drwxr-xr-x root/root ./usr/"; next }
  { print $1, "root/root", "./usr/" $2 ($1 ~ /^d/ ? "/" : "") }')" \
  "$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort -k3)"
field() { dpkg-deb -f "$deb" "$1"; }
same "package fields" "quillrest $version misc optional" \
  "$(field Package) $(field Version) $(field Section) $(field Priority)"
[ "$(field Description | tail -n +2 | grep -c .)" -ge 5 ] || fail "the extended description is short"

dpkg-deb -x "$deb" "$tmp/root"
bin="$tmp/root/usr/bin/quillrest"
# Depends names the packages of the libraries the binary needs, no more, no less; libstdc++
# and libgcc are linked in.
needed="$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
printf '%s\n' "$needed" | grep -Eq '^(libstdc\+\+|libgcc_s)' && fail "the binary loads libstdc++ or libgcc_s"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
owners="$(for lib in $needed; do dpkg -S "*/$multiarch/$lib" | sed 's/:.*//'; done | sort -u)"
same "Depends from the binary" "$owners" "$(field Depends | tr ',' '\n' | sed 's/^ *//;s/ .*//' | sort -u)"
readelf -S "$bin" | grep -Eq '\.symtab|\.debug_' && fail "the packaged binary is not stripped"
same "changelog version" "$version" "$(zcat "$tmp/root/usr/share/doc/quillrest/changelog.gz" |
  dpkg-parsechangelog -l - -S Version)"

echo "== the unpacked binary"
same "unpacked --version" "quillrest $version" "$("$bin" --version | head -n 1)"
# Bare mode onto a file: PageOne exactly (the art pack holds it with CR LF line ends and a
# 129-byte SAUCE record), then the line feed after it; the end of input ends the reader.
cmake --build "$build" --target artpack >/dev/null
pageone="$(ls "$build"/artpack/*-pageone-menu-screen.ans)"
status=0
"$bin" /0 </dev/null >"$tmp/out" || status=$?
same "bare-mode status" 0 "$status"
{ head -c -129 "$pageone"; printf '\r\n'; } >"$tmp/pageone"
cmp -s "$tmp/pageone" "$tmp/out" || fail "bare mode onto a file does not write PageOne exactly"

# The door script of the package and of the install tree runs the reader of its own prefix in
# bare mode, from the root directory: PageOne onto a file, as above.
for prefix in "$tmp/root/usr" "$tmp/prefix"; do
  door="$prefix/libexec/quillrest/quillrest-door"
  status=0
  strace -f -qq -e trace=execve,chdir -o "$tmp/door-trace" "$door" </dev/null >"$tmp/out" || status=$?
  same "$door: status" 0 "$status"
  same "$door: the reader it starts" "execve(\"$prefix/bin/quillrest\", [\"quillrest\", \"/0\"]" \
    "$(grep -o 'execve("[^"]*/quillrest", \[[^]]*\]' "$tmp/door-trace" | tail -n 1)"
  grep -q 'chdir("/") *= 0' "$tmp/door-trace" || fail "$door: does not start the reader in /"
  cmp -s "$tmp/pageone" "$tmp/out" || fail "$door: does not write PageOne exactly"
done

# The login wait of the package and of the install tree: the program it runs reads the script's
# standard input and gives the script its status; one under which nothing starts within the wait
# is ended by SIGTERM; a wait that is not a number of seconds runs nothing.
for prefix in "$tmp/root/usr" "$tmp/prefix"; do
  login="$prefix/libexec/quillrest/quillrest-telnetd"
  status=0
  echo caller | "$login" sh -c 'read -r line && [ "$line" = caller ] && exit 3' || status=$?
  same "$login: the program's status, with the script's input" 3 "$status"
  status=0
  QUILLREST_LOGIN_WAIT=1 timeout 20 "$login" sleep 15 || status=$?
  same "$login: a program with nothing under it after the wait" 143 "$status"
  # SIGTERM and SIGHUP go on to the program, and neither it nor the watcher is left.
  for sig in TERM HUP; do
    QUILLREST_LOGIN_WAIT=20 "$login" sleep 30 &
    pid=$!
    for _ in $(seq 100); do
      read -r below <"/proc/$pid/task/$pid/children" || true
      [ "$(echo $below | wc -w)" -ge 2 ] && break  # the program and the watcher
      sleep 0.05
    done
    kill -s "$sig" "$pid"
    status=0
    wait "$pid" || status=$?
    same "$login: status after SIG$sig" "$((128 + $(kill -l "$sig")))" "$status"
    for p in $below; do
      [ -e "/proc/$p" ] && [ "$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)" != Z ] &&
        fail "$login: process $p left after SIG$sig"
    done
  done
  status=0
  QUILLREST_LOGIN_WAIT=1m "$login" touch "$tmp/ran" 2>/dev/null || status=$?
  same "$login: a wait that is no number" "2 not run" "$status $([ -e "$tmp/ran" ] && echo run || echo not run)"
done

echo "== lintian"
lintian_status=0
lintian --fail-on error,warning --display-info "$deb" 2>&1 | grep -v 'root privileges' ||
  lintian_status=${PIPESTATUS[0]}
same "lintian finds no error and no warning (status)" 0 "$lintian_status"

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $deb_name"
