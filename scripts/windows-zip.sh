#!/usr/bin/env bash
# Makes the zip for publishers on Windows from what is built:
#   quorvane-update.exe   the publisher's tool (mingw-x86_64-tool preset)
#   QuorvaneUpdate.exe    the 32-bit release that patches are packed onto (mingw-i686)
#   quorvane-update.txt   the manual page, as text with Windows line ends
# into OUTPUT (default build/dist/quorvane-update_<version>_windows-x86_64.zip).
# Reproducible: the names in a fixed order, every file with the same mode and
# the time of the commit built (SOURCE_DATE_EPOCH when set), no extra fields;
# the same inputs give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(QuorvaneUpdate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
output=${1:-build/dist/quorvane-update_${version}_windows-x86_64.zip}
tool=build/mingw-x86_64-tool/quorvane-update.exe
release=build/mingw-i686/QuorvaneUpdate.exe
for built in "$tool" "$release"; do
  [ -f "$built" ] || { echo "$built is missing; run scripts/package.sh" >&2; exit 1; }
done
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1796083200)}

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp "$tool" "$release" "$staging/"
# The manual without the terminal's bold and underline, lines ended as
# Notepad ends them.
groff -man -Tutf8 -P-cbou packaging/quorvane-update.1 | sed 's/$/\r/' >"$staging/quorvane-update.txt"
names=(QuorvaneUpdate.exe quorvane-update.exe quorvane-update.txt)
chmod 0644 "${names[@]/#/$staging/}"
# zip writes local times: in UTC they are the same on every machine.
TZ=UTC0 touch -d "@$epoch" "${names[@]/#/$staging/}"
mkdir -p "$(dirname "$output")"
output=$(realpath "$output")
rm -f "$output"
(cd "$staging" && printf '%s\n' "${names[@]}" | LC_ALL=C sort | TZ=UTC0 zip -q -X -D -9 "$output" -@)
echo "$output"
