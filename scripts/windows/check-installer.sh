#!/usr/bin/env bash
# Builds the Windows installer from stand-in executables, so that a broken installer script is
# found here and not on the pharmacy's machine. The stand-ins are real (tiny) Windows programs made
# by the MinGW-w64 compiler; the Windows build itself puts the real program in their place.
# Usage: check-installer.sh VERSION WORK_DIR
set -euo pipefail
version=$1
work=$2
here="$(cd "$(dirname "$0")" && pwd)"
script="$here/../../packaging/windows/tallymed.nsi"

rm -rf "$work"
mkdir -p "$work/stage"
printf 'int main(void) { return 0; }\n' > "$work/stand_in.c"
x86_64-w64-mingw32-gcc-posix -o "$work/stage/tallymed.exe" "$work/stand_in.c"
cp "$work/stage/tallymed.exe" "$work/stage/tallymed-admin.exe"

makensis -V2 -DVERSION="$version" -DSTAGE_DIR="$work/stage" -DOUT_FILE="$work/tallymed-$version-setup.exe" "$script"

installer="$work/tallymed-$version-setup.exe"
[ -s "$installer" ] || { echo "installer check: makensis wrote no installer" >&2; exit 1; }
[ "$(head -c 2 "$installer")" = "MZ" ] || { echo "installer check: $installer is not a Windows program" >&2; exit 1; }
# The version block is stored as UTF-16 text in the installer's resources.
if ! strings -e l "$installer" | grep -qx "$version"; then
    echo "installer check: the installer does not carry version $version" >&2
    exit 1
fi
echo "installer check: built $(basename "$installer") ($(stat -c %s "$installer") bytes) for version $version"
