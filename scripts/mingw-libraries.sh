#!/usr/bin/env bash
# Builds the libraries that the Windows publisher's tool needs and Debian
# ships for Linux only (libdivsufsort), for MinGW-w64, from Debian's own
# source package: fetched by apt-get source with a source list, state and
# cache of this script's own under build/mingw-libraries/apt (the machine's
# apt set-up is neither read nor changed), built static with the posix-thread
# compilers and installed into build/mingw-libraries/x86_64-w64-mingw32,
# where the mingw-x86_64-tool preset finds it. Does nothing once installed.
set -euo pipefail
cd "$(dirname "$0")/.."

triple=x86_64-w64-mingw32
root=$PWD/build/mingw-libraries
prefix=$root/$triple
if [ -f "$prefix/lib/pkgconfig/libdivsufsort.pc" ]; then
  exit 0
fi

apt_dir=$root/apt
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$root/source"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt_dir/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
             # The source lands in the build tree, which apt's unprivileged
             # user may not be able to enter.
             -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update
# The version the native build links, so that both tools sort alike.
version=$(dpkg-query -W -f='${source:Version}' libdivsufsort-dev)
rm -rf "$root/source"/*
(cd "$root/source" && apt-get "${apt_options[@]}" -qq source "libdivsufsort=$version" >/dev/null)
source_dir=$(find "$root/source" -mindepth 1 -maxdepth 1 -type d -name 'libdivsufsort-*')

cat >"$root/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
TOOLCHAIN
cmake -S "$source_dir" -B "$root/build" -DCMAKE_TOOLCHAIN_FILE="$root/toolchain.cmake" \
  -Wno-dev -Wno-deprecated -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
cmake --build "$root/build" -j "$(nproc)" >/dev/null
cmake --install "$root/build" >/dev/null
echo "libdivsufsort $version for $triple: $prefix"
