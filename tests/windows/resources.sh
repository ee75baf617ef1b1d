#!/bin/sh
# The Windows program's resources, read back from the built .exe with
# icoutils' wrestool and icotool and with exiftool: the version fields
# against the project version and LICENSE, the icon group's image sizes,
# the manifest's settings; and its imports and subsystem with objdump.
#   resources.sh EXE SOURCE_DIR VERSION OBJDUMP
set -eu
exe=$1 source=$2 VERSION=$3 objdump=$4
. "$source/tests/package/lib.sh"

# --- Version information -----------------------------------------------------
exiftool -s -s -s -FileVersionNumber -ProductVersionNumber -FileVersion -ProductVersion \
    -ProductName -OriginalFileName -LegalCopyright -InternalName -FileDescription \
    -f "$exe" > "$temp/version"
copyright=$(grep -m1 '^Copyright ' "$source/LICENSE")
cat > "$temp/expected" <<EOF2
$VERSION.0
$VERSION.0
$VERSION
$VERSION
Marrowvale Player
pellax-marrowvale.exe
$copyright
EOF2
head -n 7 "$temp/version" > "$temp/found"
diff -u "$temp/expected" "$temp/found" >&2 || fail "version fields differ (- expected, + found)"
# Explorer shows these two; exiftool prints "-" for a missing field.
[ "$(tail -n 2 "$temp/version" | grep -cvx -- '-')" -eq 2 ] || fail "InternalName or FileDescription missing"

# --- Icon ----------------------------------------------------------------------
# The first icon group, rebuilt into an .ico file, and the sizes it holds.
wrestool -x --type=group_icon "$exe" > "$temp/group.ico" || fail "no icon group"
icotool -l "$temp/group.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' \
    > "$temp/sizes"
printf '16x16\n24x24\n32x32\n48x48\n256x256\n' > "$temp/expected_sizes"
diff -u "$temp/expected_sizes" "$temp/sizes" >&2 || fail "icon sizes differ (- expected, + found)"
# The same images as the committed icon (the rebuilt file's layout differs).
mkdir "$temp/embedded" "$temp/committed"
icotool -x -o "$temp/embedded" "$temp/group.ico"
icotool -x -o "$temp/committed" "$source/assets/pellax-marrowvale.ico"
for image in "$temp/committed"/*.png; do
    same_file "$temp/embedded/group${image##*/pellax-marrowvale}" "$image" "the embedded icon"
done

# --- Manifest ------------------------------------------------------------------
wrestool -x --raw --type=24 --name=1 "$exe" > "$temp/manifest.xml"
[ -s "$temp/manifest.xml" ] || fail "no manifest (resource 24, 1)"
xmllint --noout "$temp/manifest.xml" || fail "the manifest is not well-formed XML"
# One line per element, so that each check looks at one element.
xmllint --format "$temp/manifest.xml" > "$temp/manifest.lines"
for pattern in \
    '<requestedExecutionLevel level="asInvoker"' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
    '<activeCodePage [^>]*>UTF-8</activeCodePage>' \
    '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'; do
    grep -q -- "$pattern" "$temp/manifest.lines" || fail "the manifest lacks $pattern"
done

# --- Imports and subsystem -----------------------------------------------------
"$objdump" -p "$exe" > "$temp/headers"
sed -n 's/^[[:space:]]*DLL Name: //p' "$temp/headers" > "$temp/dlls"
printf 'KERNEL32.dll\nmsvcrt.dll\nSHELL32.dll\nWS2_32.dll\n' > "$temp/expected_dlls"
same_list "$temp/dlls" "$temp/expected_dlls" "imported DLLs"
grep -q '^Subsystem[[:space:]].*(Windows CUI)' "$temp/headers" || fail "not a console program"
echo "resources: version $VERSION, icon $(tr '\n' ' ' < "$temp/sizes")and the manifest checked"
