#!/bin/sh
# The Windows build draws the same textures as the Linux build, byte for
# byte, and the Linux build the same on two runs: the digests of all skins'
# textures from both tools are compared line by line.
#
#   texture_digests.sh LINUX_TOOL WINDOWS_TOOL WINE
set -eu
linux_tool=$1 windows_tool=$2 wine=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/pellax-texture-digests.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$linux_tool" --digest >"$work/linux-1"
"$linux_tool" --digest >"$work/linux-2"
"$wine" "$windows_tool" --digest | tr -d '\r' >"$work/windows"

lines=$(wc -l <"$work/linux-1")
if [ "$lines" -ne 101 ]; then
    echo "expected 100 digests and their total, got $lines lines" >&2
    exit 1
fi
cmp -s "$work/linux-1" "$work/linux-2" || { echo "two Linux runs differ" >&2; exit 1; }
if ! cmp -s "$work/linux-1" "$work/windows"; then
    echo "the Windows build draws other textures:" >&2
    diff "$work/linux-1" "$work/windows" >&2 || true
    exit 1
fi
echo "$(tail -n 1 "$work/windows"): the same 100 textures on Linux and under Wine"
