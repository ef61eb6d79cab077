#!/usr/bin/env bash
# Builds the 32-bit Windows release, the native program and the Windows
# publisher's tool, and makes the Debian package of the publisher's tool,
# build/dist/quorvane-update_<version>_<arch>.deb (the native program in
# /usr/bin, the Windows program that patches are packed onto, the README and
# docs/ in /usr/share/quorvane-update), and the zip for publishers on Windows,
# build/dist/quorvane-update_<version>_windows-x86_64.zip (scripts/windows-zip.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 -j "$(nproc)" --target quorvane_update
cmake --preset mingw-x86_64-tool >/dev/null
cmake --build --preset mingw-x86_64-tool -j "$(nproc)" --target quorvane_update
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target quorvane_update quorvane_package_documents
rm -rf build/dist
cpack --config build/native/CPackConfig.cmake -B build/dist
# What CPack staged the package in.
rm -rf build/dist/_CPack_Packages
ls build/dist/*.deb
scripts/windows-zip.sh
