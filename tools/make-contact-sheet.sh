#!/bin/sh
# Makes doc/skin-textures.jpg, the contact sheet of every skin's drawn
# texture, each labelled with its skin name, in the launcher's own order:
#
#   tools/make-contact-sheet.sh [OUTPUT.jpg]
#
# Builds the launcher and its texture tool (in PELLAX_BUILD_DIR, default
# build/), has the tool draw every texture into a temporary folder, and lays
# out a square from the middle of each with ImageMagick's montage. The order
# and the names come from the launcher's skin listing. Needs cmake, a C++
# compiler and ImageMagick.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAX_BUILD_DIR:-$root/build}
output=${1:-$root/doc/skin-textures.jpg}
command -v montage >/dev/null || { echo "make-contact-sheet: needs ImageMagick's montage" >&2; exit 1; }

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target pellax-marrowvale texture_files

work=$(mktemp -d "${TMPDIR:-/tmp}/pellax-contact-sheet.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/texture_files" "$work"

# A 360 px square from the middle of each texture (at the scale the frame
# shows it, about twice that size), in catalogue order.
set --
for name in $("$build/pellax-marrowvale" --skin); do
    set -- "$@" "$work/$name.png[360x360+180+750]"
done
montage -label '%t' -font DejaVu-Sans -pointsize 12 -background '#101014' -fill '#e6e6e6' \
    "$@" -geometry 180x180+4+4 -tile 10x -depth 8 -strip -quality 85 "$output"
echo "wrote $output"
