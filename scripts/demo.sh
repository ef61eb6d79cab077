#!/usr/bin/env bash
# Sets up everything on a fresh machine and shows the program's main job on
# the bundled sample: a publisher packs sample/src into a patch, a player
# applies it to the sample game folder, and the changed files are listed.
# Then the publisher's everyday path: an update patch (--diff) from that
# release to the next, sample/release-1.1, which moves one file and renames
# another, beside a patch of the whole new release, applied to the game.
# Last, one patch from both older releases (1.0 and 1.1) to the newest,
# sample/release-1.2, applied to a folder of each.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/install-deps.sh
# The two programs the demo runs, and nothing else: no test is compiled.
for preset in native mingw-i686; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target quorvane_update
done

demo="$top/build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp -r sample/game "$demo/game"

listing() { (cd "$1" && find . -type f -printf '%-32p %8s bytes  written %TY-%Tm-%Td %TH:%TM:%TS\n' | sort); }

echo "== The game folder before the update"
listing "$demo/game"

echo
echo "== Publisher: pack sample/src into copies of the programs"
cp build/mingw-i686/QuorvaneUpdate.exe "$demo/QuorvanePatch.exe"
cp build/native/quorvane-update "$demo/quorvane-patch"
(cd sample && "$top/build/native/quorvane-update" -l "$demo/QuorvanePatch.exe" 2>&1 | sed 's/^/  trace: /')
(cd sample && "$top/build/native/quorvane-update" -l "$demo/quorvane-patch" 2>/dev/null)
echo "  $(stat -c %s build/mingw-i686/QuorvaneUpdate.exe) bytes of program + package = $(stat -c %s "$demo/QuorvanePatch.exe") bytes: $demo/QuorvanePatch.exe (the Windows release)"

echo
echo "== Player: run the patch in the game folder and answer Yes"
(cd "$demo/game" && echo y | "$demo/quorvane-patch")

echo
echo "== The game folder after the update"
listing "$demo/game"
echo
echo "== Compared with the patch's files"
diff -r sample/src "$demo/game" | grep -v '^Only in .*game' || true
echo "  every packed file is in place, byte for byte (files only in the game folder are untouched)"

echo
echo "== Publisher: the next release (sample/release-1.1) moves data/data7.dat to archive/, renames"
echo "   maps/forest/level1.map to maps/woods/ with bridges, and has an empty saves folder"
next="$demo/release-1.1"
cp -r sample/release-1.1 "$next"
mkdir -p "$next/saves"
mkdir -p "$demo/whole-1.1"
cp -r "$next" "$demo/whole-1.1/src"
cp build/mingw-i686/QuorvaneUpdate.exe "$demo/QuorvanePatch-1.1-whole.exe"
cp build/mingw-i686/QuorvaneUpdate.exe "$demo/QuorvanePatch-1.0-to-1.1.exe"
(cd "$demo/whole-1.1" && "$top/build/native/quorvane-update" -l "$demo/QuorvanePatch-1.1-whole.exe" 2>/dev/null)
build/native/quorvane-update --diff sample/src "$next" "$demo/QuorvanePatch-1.0-to-1.1.exe" | sed 's/^/  /'
program=$(stat -c %s build/mingw-i686/QuorvaneUpdate.exe)
echo "  package of the whole release: $(($(stat -c %s "$demo/QuorvanePatch-1.1-whole.exe") - program)) bytes;" \
  "update patch's package (--diff): $(($(stat -c %s "$demo/QuorvanePatch-1.0-to-1.1.exe") - program)) bytes"
echo "  its records (--list): the moved file taken from where the player has it (a copy record: the"
echo "  update renames it, since the release drops its old name), the renamed map a delta against its"
echo "  old name, the empty folder, the old names removed, and the work summary that measures the bar"
build/native/quorvane-update --list "$demo/QuorvanePatch-1.0-to-1.1.exe" | sed 's/^/    /'
echo "  and whether it would apply to the player's folder (--check):"
build/native/quorvane-update --check "$demo/QuorvanePatch-1.0-to-1.1.exe" "$demo/game" | sed 's/^/    /'

echo
echo "== Player: run the update patch in the game folder and answer Yes"
cp build/native/quorvane-update "$demo/quorvane-patch-1.0-to-1.1"
build/native/quorvane-update --diff sample/src "$next" "$demo/quorvane-patch-1.0-to-1.1" >/dev/null
(cd "$demo/game" && echo y | "$demo/quorvane-patch-1.0-to-1.1")
diff -r "$next" "$demo/game" | grep -v '^Only in .*game' || true
echo "  the game folder holds release 1.1, byte for byte (files only in the game folder are untouched)"

echo
echo "== Publisher: one patch for players of 1.0 and of 1.1 alike, to sample/release-1.2"
cp build/mingw-i686/QuorvaneUpdate.exe "$demo/QuorvanePatch-to-1.2.exe"
build/native/quorvane-update --diff sample/src "$next" sample/release-1.2 "$demo/QuorvanePatch-to-1.2.exe" | sed 's/^/  /'
echo "  update patch's package from both: $(($(stat -c %s "$demo/QuorvanePatch-to-1.2.exe") - program)) bytes; each file"
echo "  once for every content the old releases have of it ('or ...' are the other ways):"
build/native/quorvane-update --list "$demo/QuorvanePatch-to-1.2.exe" | sed 's/^/    /'
cp build/native/quorvane-update "$demo/quorvane-patch-to-1.2"
build/native/quorvane-update --diff sample/src "$next" sample/release-1.2 "$demo/quorvane-patch-to-1.2" >/dev/null
# A player still on 1.0: the sample game with release 1.0 packed over it.
mkdir -p "$demo/game-1.0"
cp -r sample/game/. sample/src/. "$demo/game-1.0/"
for game in "$demo/game-1.0" "$demo/game"; do
  echo
  echo "== Player of $( [ "$game" = "$demo/game" ] && echo 1.1 || echo 1.0 ): check, then run the patch and answer Yes"
  build/native/quorvane-update --check "$demo/quorvane-patch-to-1.2" "$game" | sed 's/^/    /'
  (cd "$game" && echo y | "$demo/quorvane-patch-to-1.2")
  diff -r sample/release-1.2 "$game" | grep -v '^Only in .*game' || true
  echo "  the game folder holds release 1.2, byte for byte"
done
