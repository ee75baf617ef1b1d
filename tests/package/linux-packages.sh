#!/bin/sh
# The Linux packages, made by CPack from the build tree and checked from
# their unpacked files; nothing is installed on this machine.
#   linux-packages.sh make    OUT CPACK_CONFIG   (makes the .deb and the tarball in OUT)
#   linux-packages.sh deb     OUT SOURCE VERSION
#   linux-packages.sh tgz     OUT SOURCE VERSION
#   linux-packages.sh lintian OUT
#   linux-packages.sh clean   OUT
set -eu
mode=$1 out=$2 source=${3:-} VERSION=${4:-unused}
here=$(dirname "$0")
. "$here/lib.sh"

arch=$(dpkg --print-architecture)
deb=$out/pellax-marrowvale_${VERSION}_$arch.deb
tgz_dir=pellax-marrowvale-$VERSION-linux-$(uname -m)
doc=share/doc/pellax-marrowvale

# Every file and folder that both packages hold, below their prefix.
package_files() {
    cat <<LIST
bin/
bin/pellax-marrowvale
share/
share/doc/
$doc/
$doc/CHANGELOG.md
$doc/LICENSE
$doc/README.md
$doc/changelog.gz
$doc/copyright
$doc/mediabunny-LICENSE
share/man/
share/man/man1/
share/man/man1/pellax-marrowvale.1.gz
LIST
    desktop_files
}

# Checks a compressed file: gzip -9n (no name, no time stamp) of the source.
check_gzip() {
    # Bytes 4 to 7 of a gzip header hold the time stamp, byte 3 the flags.
    [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' \n')" = "0000000000" ] ||
        fail "$1 carries a name or a time stamp"
    gzip -dc "$1" > "$temp/unzipped"
    same_file "$temp/unzipped" "$2" "gzip -d $1"
}

# Checks the documents both packages install, under a prefix folder.
check_documents() {
    for file in README.md LICENSE CHANGELOG.md; do
        same_file "$1/$doc/$file" "$source/$file" "$file"
    done
    check_gzip "$1/share/man/man1/pellax-marrowvale.1.gz" "$source/doc/pellax-marrowvale.1"
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$1/$doc/copyright" || fail "copyright is not in the machine-readable format"
    grep -qx 'License: Expat' "$1/$doc/copyright" || fail "copyright does not name the MIT (Expat) licence"
    same_file "$1/$doc/mediabunny-LICENSE" "$source/assets/lib/mediabunny-LICENSE" "the media library's licence"
    grep -qx 'License: MPL-2.0' "$1/$doc/copyright" || fail "copyright does not name the media library's licence (MPL-2.0)"
    gzip -dc "$1/$doc/changelog.gz" > "$temp/changelog"
    [ "$(dpkg-parsechangelog -l "$temp/changelog" -S Version)" = "$VERSION" ] ||
        fail "the Debian changelog is not for version $VERSION"
}

case $mode in
make)
    rm -rf "$out"
    cpack --config "$3" -G "DEB;TGZ" -B "$out" > "$temp/cpack.log" 2>&1 ||
        { cat "$temp/cpack.log" >&2; fail "cpack failed"; }
    ;;
deb)
    [ -f "$deb" ] || fail "no $(basename "$deb") in $out: $(ls "$out")"
    field() { dpkg-deb -f "$deb" "$1"; }
    for pair in Package=pellax-marrowvale Version="$VERSION" Section=video \
                Priority=optional Recommends=xdg-utils Architecture="$arch"; do
        [ "$(field "${pair%%=*}")" = "${pair#*=}" ] ||
            fail "control field ${pair%%=*} is '$(field "${pair%%=*}")', not '${pair#*=}'"
    done
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"
    field Description | sed -n 2p | grep -q . || fail "no extended description"
    # Found by dpkg-shlibdeps from the program's own libraries.
    field Depends | grep -q '^libc6 (>= ' || fail "Depends is '$(field Depends)', not computed"
    dpkg-deb -c "$deb" | awk '{ print $6 }' > "$temp/found"
    package_files | sed 's|^|./usr/|' | sed '1i ./usr/' > "$temp/expected"
    same_list "$temp/found" "$temp/expected" "the .deb"
    dpkg-deb -x "$deb" "$temp/unpacked"
    check_documents "$temp/unpacked/usr"
    check_desktop "$temp/unpacked/usr" "$source"
    check_program "$temp/unpacked/usr/bin/pellax-marrowvale" "$source"
    echo "deb: $(basename "$deb") checked"
    ;;
tgz)
    tgz=$out/$tgz_dir.tar.gz
    [ -f "$tgz" ] || fail "no $(basename "$tgz") in $out: $(ls "$out")"
    tar -tzf "$tgz" > "$temp/found"
    package_files | sed "s|^|$tgz_dir/|" > "$temp/expected"
    same_list "$temp/found" "$temp/expected" "the tarball"
    mkdir "$temp/unpacked"
    tar -xzf "$tgz" -C "$temp/unpacked"
    check_documents "$temp/unpacked/$tgz_dir"
    check_desktop "$temp/unpacked/$tgz_dir" "$source"
    check_program "$temp/unpacked/$tgz_dir/bin/pellax-marrowvale" "$source"
    echo "tgz: $(basename "$tgz") checked"
    ;;
lintian)
    set -- "$out"/pellax-marrowvale_*.deb
    [ -f "$1" ] || fail "no .deb in $out"
    # Warnings fail too: the README lists none as left. lintian's cache
    # file goes into the folder removed on exit.
    TMPDIR="$temp" lintian --fail-on error,warning "$1" ||
        fail "lintian reports errors or warnings"
    echo "lintian: $(basename "$1") has no errors or warnings"
    ;;
clean)
    rm -rf "$out"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
