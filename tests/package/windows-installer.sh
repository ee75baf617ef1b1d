#!/bin/sh
# The Windows installer, made by CPack's NSIS generator from the cross
# build and run under Wine (the Wine prefix comes from the environment):
# a silent install for the current user places the files, the Start-menu
# entry and the "Installed apps" entry; the installed program prints its
# version and serves the page; a silent uninstall leaves nothing behind.
# The installed files are those of the zip.
#   windows-installer.sh CPACK_CONFIG SOURCE_DIR VERSION WINE SERVER_TEST
set -eu
config=$1 source=$2 VERSION=$3 wine=$4 server_test=$5
. "$(dirname "$0")/lib.sh"

cpack --config "$config" -G "NSIS;ZIP" -B "$temp/out" > "$temp/cpack.log" 2>&1 ||
    { cat "$temp/cpack.log" >&2; fail "cpack -G NSIS failed"; }
unzip -q "$temp/out/pellax-marrowvale-$VERSION-win64.zip" -d "$temp/zip"
setup=$temp/out/pellax-marrowvale-$VERSION-win64-setup.exe
[ -f "$setup" ] || fail "no $(basename "$setup"): $(ls "$temp/out")"
file -b "$setup" | grep -q '^PE32+ executable .*x86-64' ||
    fail "the installer is not a 64-bit program: $(file -b "$setup")"
# Windows reads the rights a program asks for from its manifest (Wine gives
# every program the same rights, so only the manifest tells).
wrestool -x --raw --type=24 "$setup" > "$temp/manifest.xml" || fail "the installer has no manifest"
grep -q '<requestedExecutionLevel level="asInvoker"' "$temp/manifest.xml" ||
    fail "the installer asks for more than the user's own rights: $(cat "$temp/manifest.xml")"

# Runs a Wine program with its output in files (Wine's background programs
# keep a pipe open).
run_wine() {
    "$wine" "$@" > "$temp/wine.out" 2> "$temp/wine.err"
}
# A Windows folder of the current user, as a path on this side.
user_folder() {
    run_wine cmd /c echo "%$1%"
    run_wine winepath -u "$(tr -d '\r\n' < "$temp/wine.out")"
    tr -d '\r\n' < "$temp/wine.out"
}
# Every file and folder of the users' part of the prefix, but the
# temporary folders' contents.
user_files() {
    find "$WINEPREFIX/drive_c/users" | grep -v '/Temp/' | sort
}
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\pellax-marrowvale'
machine_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\pellax-marrowvale'

folder=$(user_folder LOCALAPPDATA)/Programs/pellax-marrowvale
shortcut="$(user_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/Marrowvale Player.lnk"
[ ! -e "$folder" ] || fail "$folder exists before the install"
user_files > "$temp/before"

# --- Install ---------------------------------------------------------------
run_wine "$setup" /S || fail "setup.exe /S failed: $(cat "$temp/wine.err")"
ls "$folder" > "$temp/found" 2>/dev/null || fail "nothing installed in $folder"
printf 'LICENSE.txt\nREADME.txt\nUninstall.exe\nmediabunny-LICENSE.txt\npellax-marrowvale.exe\n' > "$temp/expected"
same_list "$temp/found" "$temp/expected" "the installed folder"
for file in LICENSE.txt mediabunny-LICENSE.txt README.txt pellax-marrowvale.exe; do
    same_file "$folder/$file" "$temp/zip/$file" "the installed $file against the zip's"
done

# The Start-menu entry starts the installed program (the shortcut holds
# its Windows path, also as the icon's place).
[ -f "$shortcut" ] || fail "no Start-menu entry $shortcut"
strings -a "$shortcut" | grep -q 'AppData\\Local\\Programs\\pellax-marrowvale\\pellax-marrowvale.exe$' ||
    fail "the Start-menu entry does not start the installed program"

# The "Installed apps" entry, in the user's part of the registry alone.
run_wine reg query "$key" || fail "no uninstall key $key"
tr -d '\r' < "$temp/wine.out" > "$temp/key"
for pattern in 'DisplayName *REG_SZ *Marrowvale Player$' "DisplayVersion *REG_SZ *$VERSION\$" \
    'Publisher *REG_SZ *the Marrowvale Player authors$' \
    'DisplayIcon *REG_SZ *.*\\pellax-marrowvale\\pellax-marrowvale.exe,0$' \
    'UninstallString *REG_SZ *".*\\pellax-marrowvale\\Uninstall.exe"$' \
    'EstimatedSize *REG_DWORD *0x[0-9a-f]*[1-9a-f][0-9a-f]*$'; do
    grep -q -- "^ *$pattern" "$temp/key" || { cat "$temp/key" >&2; fail "the uninstall key lacks $pattern"; }
done
if run_wine reg query "$machine_key"; then
    fail "the installer wrote to the machine's part of the registry"
fi

# The installed program: its version line and the capture, then the page
# served, by the server suite's routing case run against it.
check_program "$folder/pellax-marrowvale.exe" "$source" "$wine"
PELLAX_EXE="$folder/pellax-marrowvale.exe" PELLAX_RUNNER="$wine" PELLAX_TEXT_CRLF=1 \
    "$server_test" --gtest_filter='Server.RoutesOnTheScreenshotNameAlone' > "$temp/serve.log" 2>&1 ||
    { cat "$temp/serve.log" >&2; fail "the installed program does not serve the page"; }
grep -q '^\[  PASSED  \] 1 test\.' "$temp/serve.log" ||
    { cat "$temp/serve.log" >&2; fail "the routing case did not run"; }

# --- Uninstall ---------------------------------------------------------------
# The uninstaller copies itself to the temporary folder, starts the copy
# and returns at once; the copy does the work, watched until the files are
# as before or a minute has passed.
run_wine "$folder/Uninstall.exe" /S || fail "Uninstall.exe /S failed: $(cat "$temp/wine.err")"
waited=0
user_files > "$temp/after"
while ! cmp -s "$temp/before" "$temp/after" && [ "$waited" -lt 60 ]; do
    sleep 1
    waited=$((waited + 1))
    user_files > "$temp/after"
done
diff -u "$temp/before" "$temp/after" >&2 || fail "the uninstall left files behind (+) or removed others (-)"
if run_wine reg query "$key"; then
    fail "the uninstall left the key $key"
fi
echo "installer: $(basename "$setup") installs, serves and uninstalls cleanly"
