#!/usr/bin/env bash
# Renders every Screen of the issue to PNG with ansilove, and a contact sheet of the pictures.
#   scripts/render-art.sh [OUT_DIR]      (default build/art-png)
# Uses the art pack that the build writes (build/artpack, one .ans file with SAUCE per Screen).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages ansilove imagemagick
out="${1:-build/art-png}"
cmake -S . -B build >/dev/null
cmake --build build --target issuec -j "$(nproc)" >/dev/null
rm -rf build/artpack
build/issue/issuec issue build/issue/artpack_data.cpp --export build/artpack || true
mkdir -p "$out"
for f in build/artpack/*.ans; do
  ansilove -q -o "$out/$(basename "$f" .ans).png" "$f" >/dev/null
done
# The contact sheet: every picture (menus, start and closing screens, PageOne pages, ads).
# Text pages and recipes are left out: they hold only text.
mapfile -t pics < <(ls "$out"/*.png | grep -v -E -e '-[a-z]-page-[0-9]+\.png$' -e 'recipes-[a-z]\.png$' -e 'contact-sheet' || true)
montage "${pics[@]}" -tile 4x -geometry 320x200+4+4 -background '#222' "$out/contact-sheet.png" 2>/dev/null || true
echo "PNGs in $out"
