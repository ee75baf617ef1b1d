#!/bin/sh
# Two builds of the same sources, one after the other, in two folders of
# different names, from copies whose files carry time stamps a day apart,
# give the same bytes: the programs, the .deb, the tarball and, with the
# cross compiler, the .exe, the zip and the installer. Each copy is a
# repository of one commit of the same time, so that SOURCE_DATE_EPOCH
# (unset here) comes from the last commit, as on a fresh clone. Only the
# launcher and the packages are built.
#   reproducible.sh SOURCE_DIR VERSION [windows]
set -eu
source=$1 VERSION=$2 windows=${3:-}
. "$(dirname "$0")/lib.sh"
unset SOURCE_DATE_EPOCH CMAKE_GENERATOR CMAKE_BUILD_TYPE

# The time of the sources' last commit, or a fixed one for sources
# without their history.
commit_time=$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 1797638400)

# Copies the sources (the tracked files as they are now, and new ones not
# ignored) into folder $1 as one commit, every file with time stamp $2.
make_copy() {
    mkdir -p "$1"
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh) |
        tar -C "$source" --null -T - -cf - | tar -C "$1" -xf -
    git -C "$1" init -q
    git -C "$1" add -A
    GIT_COMMITTER_DATE="@$commit_time +0000" git -C "$1" -c user.name=copy -c commit.gpgsign=false \
        -c user.email=copy@example.org commit -q --date="@$commit_time +0000" -m copy
    find "$1" -path "$1/.git" -prune -o -exec touch -h -d "@$2" {} +
}

# Configures, builds and packages copy $1 into folder $2 (the Linux build
# and, for windows, the cross build beside it, both at once).
build_copy() {
    (cmake -S "$1" -B "$2/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
        cmake --build "$2/linux" &&
        cd "$2/linux" && cpack -G "DEB;TGZ") > "$2.linux.log" 2>&1 &
    linux=$!
    if [ -n "$windows" ]; then
        (cmake -S "$1" -B "$2/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
             -DCMAKE_TOOLCHAIN_FILE="$1/cmake/toolchain-mingw-w64-x86_64.cmake" &&
            cmake --build "$2/windows" &&
            cd "$2/windows" && cpack -G "ZIP;NSIS") > "$2.windows.log" 2>&1 ||
            { cat "$2.windows.log" >&2; fail "the cross build of $1 failed"; }
    fi
    wait "$linux" || { cat "$2.linux.log" >&2; fail "the build of $1 failed"; }
}

now=$(date +%s)
make_copy "$temp/a/src" $((now - 2 * 86400))
make_copy "$temp/second-copy/of-the/sources" $((now - 86400))
build_copy "$temp/a/src" "$temp/a/build"
first_done=$(date +%s)
# The second build starts in a later second than the first one ended, so
# that any clock the builds read differs between them.
while [ "$(date +%s)" -le "$first_done" ]; do sleep 0.2; done
build_copy "$temp/second-copy/of-the/sources" "$temp/second-copy/build"

arch=$(dpkg --print-architecture)
products="linux/pellax-marrowvale linux/pellax-marrowvale_${VERSION}_$arch.deb
linux/pellax-marrowvale-$VERSION-linux-$(uname -m).tar.gz"
if [ -n "$windows" ]; then
    products="$products windows/pellax-marrowvale.exe windows/pellax-marrowvale-$VERSION-win64.zip
windows/pellax-marrowvale-$VERSION-win64-setup.exe"
fi
differ=""
for product in $products; do
    first=$temp/a/build/$product second=$temp/second-copy/build/$product
    [ -f "$first" ] && [ -f "$second" ] || fail "no $product from both builds"
    if ! cmp "$first" "$second" >&2; then
        differ="$differ $product"
        if command -v diffoscope >/dev/null; then diffoscope "$first" "$second" >&2 || true; fi
    fi
done
[ -z "$differ" ] || fail "the two builds differ in:$differ"

# Every file in the tarball carries the time of the last commit.
stamp=$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
TZ=UTC tar --full-time -tvzf "$temp/a/build/linux/pellax-marrowvale-$VERSION-linux-$(uname -m).tar.gz" |
    awk '{ print $4 " " $5 }' | sort -u > "$temp/stamps"
[ "$(cat "$temp/stamps")" = "$stamp" ] ||
    fail "the tarball's time stamps are $(tr '\n' ' ' < "$temp/stamps"), not the last commit's $stamp"
# No folder of either build in a program.
for product in $products; do
    case $product in *.deb | *.gz | *.zip) continue ;; esac
    if grep -a -q -e "$temp/a" -e "$temp/second-copy" "$temp/a/build/$product"; then
        fail "$product holds the path of its build folder"
    fi
done
# Sources without their history (an unpacked archive of them): the
# packages' time is midnight of the release day in CHANGELOG.md.
rm -rf "$temp/a/src/.git"
day=$(sed -n "s/^## \[$VERSION\] - \([0-9-]*\)\$/\1/p" "$source/CHANGELOG.md")
cmake -S "$temp/a/src" -B "$temp/no-history" > "$temp/no-history.log" 2>&1 ||
    { cat "$temp/no-history.log" >&2; fail "configuring sources without history failed"; }
grep -qx "set(CPACK_PELLAX_SOURCE_DATE_EPOCH \"$(TZ=UTC date -d "$day" +%s)\")" \
    "$temp/no-history/CPackConfig.cmake" ||
    fail "without history, SOURCE_DATE_EPOCH is not midnight of $day: $(grep EPOCH "$temp/no-history/CPackConfig.cmake")"
echo "reproducible: $(echo "$products" | wc -w) products byte-identical from two builds"
