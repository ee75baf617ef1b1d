#!/bin/sh
# Installs what the tests need, builds everything and runs every test.
#
#   tests/run-all.sh            (from the repository root)
#
# Debian packages are installed with apt-get when missing (as root, or via
# sudo); the page tests' npm packages come from tests/page/package-lock.json.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAX_BUILD_DIR:-$root/build}

packages="cmake ninja-build g++ libgtest-dev chromium ffmpeg nodejs npm \
g++-mingw-w64-x86-64 wine wine64 clang libclang-rt-14-dev"
missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing="$missing $package"
done
# Node and npm may come from outside Debian; then they are already there.
if command -v node >/dev/null && command -v npm >/dev/null; then
    missing=$(echo "$missing" | sed 's/ nodejs//; s/ npm//')
fi
if [ -n "$(echo "$missing" | tr -d ' ')" ]; then
    echo "installing:$missing"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi

(cd "$root/tests/page" && npm ci --no-audit --no-fund --loglevel=error)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLAX_WERROR=ON
cmake --build "$build"
(cd "$build" && ctest --output-on-failure --timeout 900)

# The native suites once more under AddressSanitizer and UBSan.
"$root/tests/run-sanitized.sh"
