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
