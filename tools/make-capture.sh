#!/bin/sh
# Remakes assets/screenshot.png, the capture the executable embeds:
#
#   tools/make-capture.sh [OUTPUT.png]
#
# Builds the executable (in PELLAX_BUILD_DIR, default build/), serves the page
# with it and captures the page in headless Chromium while the demo clip
# plays. The clip is routed to a stand-in that ffmpeg makes locally, since the
# build machine has no internet. Needs cmake, a C++ compiler, node 20,
# chromium and ffmpeg; the npm packages come from tests/page's lock file.
# Rebuild afterwards to embed the new capture.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAX_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target pellax-marrowvale
[ -d "$root/tests/page/node_modules/pngjs" ] || (cd "$root/tests/page" && npm ci --no-audit --no-fund)
PELLAX_EXE=${PELLAX_EXE:-$build/pellax-marrowvale} exec node "$root/tools/make-capture.mjs" "$@"
