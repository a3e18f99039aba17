#!/usr/bin/env bash
# The web edition: builds the reader to WebAssembly and puts the site together in build/web/
# (static files: index.html beside its scripts, the wasm, xterm.js and the font).
#   scripts/web.sh          build the site and print its size
#   scripts/web.sh serve    build it and serve it on http://127.0.0.1:8000/ (PORT=... for another)
# Installs Emscripten, Node's npm packages (from package-lock.json), the font tools and the font
# when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages g++ cmake make emscripten console-setup-linux fonts-dejavu-core fonttools python3-brotli python3
command -v npm >/dev/null || need_packages nodejs npm  # Debian's, where no Node is installed
export NODE_PATH=/usr/share/nodejs  # Emscripten's optimizer finds its modules there
jobs="$(nproc)"
site=build/web

# xterm.js and the test driver, exactly as locked.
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
cp web/page/index.html web/page/quillrest.js web/page/quillrest.css "$site"/
cp build-wasm/quillrest-core.js build-wasm/quillrest-core.wasm "$site"/
cp node_modules/@xterm/xterm/lib/xterm.js node_modules/@xterm/xterm/css/xterm.css \
   node_modules/@xterm/addon-webgl/lib/addon-webgl.js "$site"/
# The PC's look: the VGA console font (public domain, from console-setup) as a web font, and for
# the few pictographs it lacks DejaVu Sans Mono (its licence kept inside), cut down to what CP437
# shows: Latin-1, Greek, the pictographs, arrows, mathematical signs, box drawing and shapes.
/usr/bin/python3 web/tools/psf2woff.py /usr/share/consolefonts/Uni2-VGA16.psf.gz \
  "$site/quillrest-vga.woff2" "Quillrest VGA"
pyftsubset /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
  --unicodes='U+0020-007E,U+00A0-00FF,U+0192,U+0393-03C9,U+2000-206F,U+207F,U+20A7,U+2190-21FF,U+2200-23FF,U+2500-266F' \
  --flavor=woff2 --layout-features='' --no-hinting --desubroutinize --name-IDs='*' \
  --output-file="$site/quillrest-mono.woff2" 2>/dev/null

# What a visitor downloads: each file as served and gzipped.
total=0 gz=0
for f in "$site"/*; do
  n=$(stat -c %s "$f") z=$(gzip -9c "$f" | wc -c)
  total=$((total + n)) gz=$((gz + z))
  printf '%-24s %8d bytes  %8d gzipped\n' "$(basename "$f")" "$n" "$z"
done > build/web-size.txt
printf '%-24s %8d bytes  %8d gzipped\n' "the site" "$total" "$gz" >> build/web-size.txt
cat build/web-size.txt

if [ "${1:-}" = serve ]; then
  port="${PORT:-8000}"
  echo "Serving the web edition on http://127.0.0.1:$port/ (Ctrl-C stops)"
  exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
fi
