#!/usr/bin/env bash
# Configures and builds the programs: native, the 32-bit Windows release,
# the 64-bit Windows program that runs under Wine, and the publisher's tool
# for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
for preset in native mingw-i686 mingw-x86_64 mingw-x86_64-tool; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
