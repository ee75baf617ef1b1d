#!/bin/sh
# Installs what the tests need, builds everything and runs every test.
#
#   tests/run-all.sh [CMAKE_ARGUMENTS...]      (from anywhere)
#
# Builds in build-test/ (PELLAX_BUILD_DIR overrides it), never in the
# newcomer's build/. Arguments go to CMake, for example
# -DPELLAX_WINDOWS_TESTS=OFF. Debian packages are installed with apt-get
# when missing (as root, or via sudo); the page tests' npm packages come from
# tests/page/package-lock.json, only when missing or when the lock changed.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PELLAX_BUILD_DIR:-$root/build-test}

# Build and test tools; then what the release checks read packages and
# resources with.
packages="cmake ninja-build g++ libgtest-dev chromium firefox-esr ffmpeg nodejs npm \
g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 clang libclang-rt-14-dev \
dpkg-dev file lintian mandoc gzip unzip icoutils libimage-exiftool-perl libxml2-utils \
desktop-file-utils appstream imagemagick nsis python3"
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

"$root/tests/npm-install.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLAX_WERROR=ON \
  -DPELLAX_BUILD_TESTS=ON "$@"
cmake --build "$build"
(cd "$build" && ctest --output-on-failure --timeout 900)

# The native suites once more under AddressSanitizer and UBSan.
"$root/tests/run-sanitized.sh" "$@"
