#!/usr/bin/env bash
# The web edition: builds the reader to WebAssembly and puts the site together in build/web/
# (static files: index.html beside its scripts, the VGA font table and the wasm, each with a
# brotli and a gzip copy beside it for servers that send those).
#   scripts/web.sh          build the site and print its size
#   scripts/web.sh serve    build it and serve it on http://127.0.0.1:8000/ (PORT=... for another),
#                           sending the compressed copies with their Content-Encoding
# Installs Emscripten, brotli and Node's npm packages (from package-lock.json) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make emscripten brotli python3
command -v npm >/dev/null || need_packages nodejs npm  # Debian's, where no Node is installed
export NODE_PATH=/usr/share/nodejs  # Emscripten's optimizer finds its modules there
jobs="$(nproc)"
site=build/web

# The browser tests' driver, exactly as locked.
if ! cmp -s package-lock.json node_modules/.package-lock.json.copy 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.package-lock.json.copy
fi

# The content tool runs on this machine: a native one from the native build.
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs" --target issuec >/dev/null
emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release \
  -DQUILL_HOST_ISSUEC="$PWD/build/issue/issuec" >build/wasm-configure.log 2>&1 ||
  { cat build/wasm-configure.log >&2; exit 1; }
cmake --build build-wasm -j "$jobs" >/dev/null

rm -rf "$site"
mkdir -p "$site"
# vga-font.js: the VGA glyphs and colours, made by web/tools/make-vga-font.mjs from ansilove.
cp web/page/index.html web/page/quillrest.js web/page/quillrest.css web/page/vga-font.js "$site"/
cp build-wasm/quillrest-core.js build-wasm/quillrest-core.wasm "$site"/

# What a visitor downloads: each file as it is and as the server sends it compressed.
total=0 gz=0 br=0
for f in "$site"/*; do
  gzip -9 -n -k "$f"
  brotli -q 11 -k "$f"
  n=$(stat -c %s "$f") z=$(stat -c %s "$f.gz") b=$(stat -c %s "$f.br")
  total=$((total + n)) gz=$((gz + z)) br=$((br + b))
  printf '%-24s %8d bytes  %8d gzip  %8d brotli\n' "$(basename "$f")" "$n" "$z" "$b"
done > build/web-size.txt
printf '%-24s %8d bytes  %8d gzip  %8d brotli\n' "the site" "$total" "$gz" "$br" >> build/web-size.txt
cat build/web-size.txt

if [ "${1:-}" = serve ]; then
  port="${PORT:-8000}"
  echo "Serving the web edition on http://127.0.0.1:$port/ (Ctrl-C stops)"
  exec python3 web/tools/serve.py "$site" "$port"
fi
