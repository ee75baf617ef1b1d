# Shared by the package checks: failure reports, a temporary folder that is
# removed on exit, and the version line the built program must print.
#   . lib.sh   (after setting VERSION, the project's version)

# Reports a failed check and ends the script.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Compares two files and reports the named difference.
same_file() {
    cmp -s "$1" "$2" || fail "$3: $1 differs from $2"
}

# A temporary folder for this script only.
temp=$(mktemp -d -t pellax-package.XXXXXX)
trap 'rm -rf "$temp"' EXIT

# The version line, as --version prints it.
expected_version_line="marrowvale $VERSION (PELLAX player-597, 597/600)"

# Checks that a program prints the version line and writes the embedded
# capture byte for byte. Runs it from its own folder, as a user of the
# unpacked package would: program, source folder, optional runner (wine).
check_program() {
    folder=$(dirname "$1") name=./$(basename "$1") source=$2 runner=${3:-}
    (cd "$folder" && $runner "$name" --version > "$temp/version.out" 2> "$temp/version.err") ||
        fail "$1 --version failed: $(cat "$temp/version.err")"
    [ "$(tr -d '\r' < "$temp/version.out")" = "$expected_version_line" ] ||
        fail "$1 --version printed '$(cat "$temp/version.out")', not '$expected_version_line'"
    (cd "$folder" && $runner "$name" --screenshot shot.png > "$temp/shot.out" 2> "$temp/shot.err") ||
        fail "$1 --screenshot failed: $(cat "$temp/shot.err")"
    same_file "$folder/shot.png" "$source/assets/screenshot.png" "--screenshot"
    rm -f "$folder/shot.png"
}

# Checks that a file list (one name a line) is exactly the expected one.
same_list() {
    sort "$1" > "$1.sorted"
    sort "$2" > "$2.sorted"
    diff -u "$2.sorted" "$1.sorted" >&2 || fail "$3: the file list differs (- expected, + found)"
}

# The desktop files of an install, under a prefix folder (source folder as
# the second argument): the menu entry and the software centre's entry pass
# their validators without a word, they start the installed program and
# show the installed icon, the release is the CHANGELOG's, and the icons
# are the committed drawing, where the Windows icon holds the same size
# the very same image.
app_id=org.example.pellax_marrowvale
# The pixels of an image: its colours over black, then its opacity (the
# Windows icon keeps no colour where a pixel is fully transparent).
pixels() {
    convert "$1" -background black -alpha remove rgb:-
    convert "$1" -alpha extract gray:-
}
icon_sizes="16 32 48 64 128 256"
check_desktop() {
    prefix=$1 source=$2
    entry=$prefix/share/applications/$app_id.desktop
    metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
    # Its hints leave the status 0: any output at all fails.
    if ! desktop-file-validate "$entry" > "$temp/desktop.log" 2>&1 || [ -s "$temp/desktop.log" ]; then
        cat "$temp/desktop.log" >&2
        fail "desktop-file-validate reports on $entry"
    fi
    appstreamcli validate --no-net --pedantic "$metainfo" > "$temp/metainfo.log" 2>&1 ||
        { cat "$temp/metainfo.log" >&2; fail "appstreamcli validate fails on $metainfo"; }
    # Pedantic notes pass the validator; this project has none.
    if grep -q ': ' "$temp/metainfo.log"; then
        cat "$temp/metainfo.log" >&2
        fail "appstreamcli has remarks on $metainfo"
    fi
    for pair in "Name=Marrowvale Player" Exec=pellax-marrowvale Terminal=true \
                Icon=pellax-marrowvale "Categories=AudioVideo;Video;Player;"; do
        grep -qx -- "$pair" "$entry" || fail "the desktop entry lacks $pair"
    done
    for key in GenericName Comment Keywords; do
        grep -q "^$key=." "$entry" || fail "the desktop entry has no $key"
    done
    [ -x "$prefix/bin/pellax-marrowvale" ] || fail "Exec names no installed program"
    date=$(sed -n "s/^## \[$VERSION\] - \([0-9-]*\)\$/\1/p" "$source/CHANGELOG.md")
    grep -q "<release version=\"$VERSION\" date=\"$date\"/>" "$metainfo" ||
        fail "the software centre's entry has no release $VERSION of $date"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the software centre's entry does not launch $app_id.desktop"
    mkdir -p "$temp/ico"
    icotool -x -o "$temp/ico" "$source/assets/pellax-marrowvale.ico"
    for size in $icon_sizes; do
        icon=share/icons/hicolor/${size}x$size/apps/pellax-marrowvale.png
        same_file "$prefix/$icon" "$source/assets/icons/hicolor/${size}x$size/apps/pellax-marrowvale.png" "$icon"
        [ "$(file -b "$prefix/$icon" | cut -d, -f2)" = " $size x $size" ] ||
            fail "$icon is $(file -b "$prefix/$icon")"
        set -- "$temp/ico"/*_${size}x${size}x32.png
        if [ -f "$1" ]; then
            pixels "$1" > "$temp/ico.pixels"
            pixels "$prefix/$icon" > "$temp/png.pixels"
            same_file "$temp/png.pixels" "$temp/ico.pixels" "$icon against the Windows icon"
        fi
    done
}

# The desktop files, one a line, below a prefix, as package_files lists them.
desktop_files() {
    echo share/applications/
    echo "share/applications/$app_id.desktop"
    echo share/icons/
    echo share/icons/hicolor/
    for size in $icon_sizes; do
        echo "share/icons/hicolor/${size}x$size/"
        echo "share/icons/hicolor/${size}x$size/apps/"
        echo "share/icons/hicolor/${size}x$size/apps/pellax-marrowvale.png"
    done
    echo share/metainfo/
    echo "share/metainfo/$app_id.metainfo.xml"
}
