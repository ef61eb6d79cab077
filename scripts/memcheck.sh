#!/usr/bin/env bash
# Runs the whole native suite under valgrind's memcheck: each unit test
# through ctest's memcheck mode, and each run of the program in the
# end-to-end tests through the harness's QUORVANE_CHECKER. Fails on a failed
# test and on any invalid access, use of uninitialised memory or leak, since
# valgrind then ends the program with exit code 86.
set -euo pipefail
cd "$(dirname "$0")/.."

valgrind_options="--quiet --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=86 --track-origins=yes"
# glibc's AVX2 wmemcmp and wcslen read whole 32-byte words past the end of a
# wide string, which valgrind 3.19 reports as invalid reads; this turns those
# variants off. glibc 2.33 and later name the feature AVX2, older ones
# AVX2_Usable; each ignores the other's name.
export GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2_Usable,-AVX2

cmake --preset native-memcheck -DMEMORYCHECK_COMMAND_OPTIONS="$valgrind_options" >/dev/null
cmake --build --preset native-memcheck -j 2
# The end-to-end tests are Python programs: valgrind runs only the program
# they start, not the interpreter.
# The enumerated cuts (EveryCutTest) fork a thousand runs of the update,
# whose memory the other tests check already: under valgrind they would take
# a quarter of an hour.
ctest --test-dir build/native-memcheck -T memcheck -E '^(EndToEnd\.|EveryCutTest\.)' -j 2 --output-on-failure
QUORVANE_CHECKER="valgrind $valgrind_options" \
  ctest --test-dir build/native-memcheck -R '^EndToEnd\.' -j 2 --output-on-failure
