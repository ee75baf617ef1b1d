#!/bin/sh
# The Windows zip, made by CPack from the cross build: its name, exactly its
# three files, the texts with CRLF line ends, and the unpacked .exe run from
# its folder under Wine (the Wine prefix comes from the environment).
#   windows-zip.sh CPACK_CONFIG SOURCE_DIR VERSION WINE
set -eu
config=$1 source=$2 VERSION=$3 wine=$4
. "$(dirname "$0")/lib.sh"

cpack --config "$config" -G ZIP -B "$temp/out" > "$temp/cpack.log" 2>&1 ||
    { cat "$temp/cpack.log" >&2; fail "cpack -G ZIP failed"; }
zip=$temp/out/pellax-marrowvale-$VERSION-win64.zip
[ -f "$zip" ] || fail "no $(basename "$zip"): $(ls "$temp/out")"

unzip -Z1 "$zip" > "$temp/found"
printf 'pellax-marrowvale.exe\nREADME.txt\nLICENSE.txt\nmediabunny-LICENSE.txt\n' > "$temp/expected"
same_list "$temp/found" "$temp/expected" "the zip"
unzip -q "$zip" -d "$temp/unpacked"

# The repository's texts, every line ended by CR LF.
for pair in README.md:README.txt LICENSE:LICENSE.txt assets/lib/mediabunny-LICENSE:mediabunny-LICENSE.txt; do
    sed 's/$/\r/' "$source/${pair%%:*}" > "$temp/crlf"
    same_file "$temp/unpacked/${pair#*:}" "$temp/crlf" "${pair#*:} with CRLF line ends"
done

check_program "$temp/unpacked/pellax-marrowvale.exe" "$source" "$wine"
echo "zip: $(basename "$zip") checked"
