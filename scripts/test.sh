#!/usr/bin/env bash
# Builds the reader and passes every test: once as it ships (then its install tree and Debian
# package too), once under AddressSanitizer and UndefinedBehaviorSanitizer, then the web edition
# in headless Chromium. Installs the test-only Debian and npm packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make pkg-config libgtest-dev libgmock-dev libvterm-dev ncurses-bin ncurses-term tmux
# The serving tests: the daemons and clients of the README's recipes, and strace.
need_packages socat inetutils-telnetd telnet openbsd-inetd openssh-server openssh-client strace
jobs="$(nproc)"

run_suite() {  # build dir, extra cmake options...
  local dir="$1"; shift
  cmake -S . -B "$dir" -DQUILL_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" </dev/null)
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/test-package.sh build  # the install tree and the .deb of that same build
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON

# The web edition: the site built by scripts/web.sh, served on 127.0.0.1 and read in Debian's
# Chromium through playwright-core; the native reader-script from the first build gives the screens,
# ansilove the pixels they must have.
need_packages chromium python3 ansilove
bash scripts/web.sh >/dev/null
node --test web/test/*.test.mjs </dev/null
