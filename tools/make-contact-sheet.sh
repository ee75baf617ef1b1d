#!/bin/sh
# Makes doc/skin-textures.jpg, the contact sheet of every skin's drawn
# texture, each labelled with its skin name, in the launcher's own order:
#
#   tools/make-contact-sheet.sh [OUTPUT.jpg]
#
# Builds the launcher (in PELLAX_BUILD_DIR, default build/), starts a copy of
# it in a temporary folder (so no skins folder of photos is beside it) on a
# free port, fetches every skin's texture from it as the page would, and
# lays out a square from the middle of each with ImageMagick's montage. The
# names and their order come from the launcher's skin listing. Needs cmake,
# a C++ compiler, curl and ImageMagick.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAX_BUILD_DIR:-$root/build}
output=${1:-$root/doc/skin-textures.jpg}
for tool in montage curl; do
    command -v "$tool" >/dev/null || { echo "make-contact-sheet: needs $tool" >&2; exit 1; }
done

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target pellax-marrowvale

work=$(mktemp -d "${TMPDIR:-/tmp}/pellax-contact-sheet.XXXXXX")
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/launcher"
cp "$build/pellax-marrowvale" "$work/launcher/"
"$work/launcher/pellax-marrowvale" --port 0 --no-open >"$work/banner" 2>&1 &
pid=$!
port=""
for _ in $(seq 100); do
    port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/banner" | head -n 1 | cut -d: -f2 || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "make-contact-sheet: the launcher printed no address" >&2; exit 1; }

# A 360 px square from the middle of each texture (the frame shows it at
# about twice that size), in catalogue order.
set --
for name in $("$build/pellax-marrowvale" --skin); do
    type=$(curl -sf -o "$work/$name.png" -w '%{content_type}' \
        "http://127.0.0.1:$port/skins/$name.jpg")
    [ "$type" = image/png ] || { echo "make-contact-sheet: $name came as $type" >&2; exit 1; }
    set -- "$@" "$work/$name.png[360x360+180+750]"
done
montage -label '%t' -font DejaVu-Sans -pointsize 12 -background '#101014' -fill '#e6e6e6' \
    "$@" -geometry 180x180+4+4 -tile 10x -depth 8 -strip -quality 85 "$output"
echo "wrote $output"
