#!/bin/sh
# Runs the player page's browser tests against the built executable.
#   PELLAX_EXE  the executable to serve the page (default: build/pellax-marrowvale)
#   CHROMIUM    the browser to drive (default: chromium found on PATH)
#   FIREFOX     the second browser (default: firefox-esr or firefox found on PATH)
# Needs node 20, chromium, firefox-esr and ffmpeg; installs only the npm
# packages of the lock file, and only when they are missing or the lock file
# changed. The *.chromium and *.firefox files run the same cases in each
# browser; node runs the test files side by side.
set -eu
cd "$(dirname "$0")"
../npm-install.sh
exec node --test ./*.test.mjs
