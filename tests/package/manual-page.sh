#!/bin/sh
# The manual page: mandoc's lint finds nothing above a style note, and every
# option that the built program's --help names is described in the page.
#   manual-page.sh PAGE PROGRAM
set -eu
page=$1 program=$2 VERSION=unused
. "$(dirname "$0")/lib.sh"

mandoc -T lint -W warning "$page" > "$temp/lint" 2>&1 ||
    { cat "$temp/lint" >&2; fail "mandoc -T lint reports warnings or errors"; }

"$program" --help > "$temp/help" || fail "$program --help failed"
grep -o -- '--[a-z][a-z-]*' "$temp/help" | sort -u > "$temp/options"
[ -s "$temp/options" ] || fail "no option found in the --help output"
# The rendered page, where the roff escapes have become plain hyphens.
mandoc -T ascii "$page" | col -b > "$temp/page"
missing=""
while read -r option; do
    # The whole option: not followed by more of a name.
    grep -q -E -- "(^|[^a-z-])$option([^a-z-]|\$)" "$temp/page" || missing="$missing $option"
done < "$temp/options"
[ -z "$missing" ] || fail "options of --help missing from the manual page:$missing"
echo "manual page: lint clean, describes$(tr '\n' ' ' < "$temp/options" | sed 's/^/ /')"
