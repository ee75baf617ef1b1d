#!/bin/sh
# Draws the application icon: a play triangle on a rounded card in the
# default theme's colours (github-dark: panel #161b22, accent #58a6ff). One
# drawing gives both outputs:
#   assets/pellax-marrowvale.ico   16, 24, 32, 48 and 256 px (Windows)
#   assets/icons/hicolor/NxN/apps/pellax-marrowvale.png
#                                  16, 32, 48, 64, 128 and 256 px (the
#                                  Linux desktop's icon theme folders)
#
#   tools/make-icon.sh          (from anywhere; needs Debian's imagemagick
#                                and icoutils)
#
# Each size is drawn on a 1024 px canvas and scaled down, so the small
# images keep smooth edges. The 256 px image is stored as PNG inside the
# icon, the smaller ones as bitmaps, as Windows expects.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/assets/pellax-marrowvale.ico
theme=$root/assets/icons/hicolor
for tool in convert icotool; do
    command -v "$tool" >/dev/null || {
        echo "make-icon.sh: $tool is missing (apt-get install imagemagick icoutils)" >&2
        exit 1
    }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The drawing, in 1024 px units: the card with an accent rim, the triangle
# pointing right with its centre of mass a little right of the middle.
convert -size 1024x1024 xc:none \
    -fill '#161b22' -stroke '#58a6ff' -strokewidth 40 \
    -draw 'roundrectangle 72,72 951,951 200,200' \
    -fill '#58a6ff' -stroke none \
    -draw 'polygon 392,272 392,752 792,512' \
    "$work/master.png"

for size in 16 24 32 48 64 128 256; do
    # No date or time chunks, so that the same drawing gives the same bytes.
    convert "$work/master.png" -filter Lanczos -resize "${size}x${size}" \
        -strip -define png:exclude-chunks=date,time \
        -define png:color-type=6 -define png:bit-depth=8 \
        "$work/icon-$size.png"
done

icotool -c -o "$out" \
    "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" "$work/icon-48.png" \
    -r "$work/icon-256.png"
echo "wrote $out"
for size in 16 32 48 64 128 256; do
    mkdir -p "$theme/${size}x$size/apps"
    cp "$work/icon-$size.png" "$theme/${size}x$size/apps/pellax-marrowvale.png"
done
echo "wrote $theme/NxN/apps/pellax-marrowvale.png"
