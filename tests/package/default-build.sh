#!/bin/sh
# The newcomer's build: the launcher alone, configured with the default
# generator while GoogleTest is hidden from CMake, must build and print the
# version line, and cmake --install under a prefix must place the menu
# entry with its icons; asking for the tests then must fail, naming the
# package.
#   default-build.sh SOURCE_DIR VERSION
set -eu
source=$1 VERSION=$2
. "$(dirname "$0")/lib.sh"

# No generator or build type from the caller's environment.
unset CMAKE_GENERATOR CMAKE_BUILD_TYPE
hide_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE

cmake -S "$source" -B "$temp/build" -DCMAKE_BUILD_TYPE=Release $hide_gtest > "$temp/configure.log" 2>&1 ||
    { cat "$temp/configure.log" >&2; fail "the default configure failed without GoogleTest"; }
grep -q '^CMAKE_GENERATOR:INTERNAL=Unix Makefiles$' "$temp/build/CMakeCache.txt" ||
    fail "the build did not use the default generator"
cmake --build "$temp/build" --parallel 4 > "$temp/build.log" 2>&1 ||
    { cat "$temp/build.log" >&2; fail "the default build failed"; }
# The launcher alone: no test program and no Windows build beside it.
[ ! -e "$temp/build/tests" ] || fail "the default build built the tests"
check_program "$temp/build/pellax-marrowvale" "$source"
cmake --install "$temp/build" --prefix "$temp/prefix" > "$temp/install.log" 2>&1 ||
    { cat "$temp/install.log" >&2; fail "cmake --install failed"; }
check_desktop "$temp/prefix" "$source"

if cmake -S "$source" -B "$temp/with-tests" $hide_gtest -DPELLAX_BUILD_TESTS=ON \
       > "$temp/tests.log" 2>&1; then
    fail "configuring with tests on succeeded without GoogleTest"
fi
grep -q 'libgtest-dev' "$temp/tests.log" ||
    { cat "$temp/tests.log" >&2; fail "the configure error does not name libgtest-dev"; }
echo "default build: $expected_version_line"
