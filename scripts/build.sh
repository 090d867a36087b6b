#!/usr/bin/env bash
# Configures and builds into the folder given (default: build). Extra arguments go to CMake.
# KESTRUNE_TARGETS, when set, names the only targets to build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$here/build"}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Paths are taken relative to the checkout, so checkouts in other folders share the cache.
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
linker=()
if command -v ld.lld >/dev/null 2>&1; then
  # LLVM's linker links the many test programs in about half the time of the default one.
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${linker[@]}" "$@" >/dev/null
targets=()
for target in ${KESTRUNE_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
