#!/usr/bin/env bash
# Cross-builds the program, its tests and benchmarks for Windows x86-64 with the mingw-w64 kit,
# and packages the program as a folder (and a zip of it) that a Windows user unpacks and runs.
#   scripts/build-windows.sh [build-folder] [extra CMake arguments…]
# The kit comes from ../shared/windows-sdk/ beside the checkout, or beside the repository it was
# cloned from (KESTRUNE_WINDOWS_KIT names another folder): its win64-sdk.tar.xz is unpacked into
# the build folder; without the archive, the kit's build-sdk.sh builds it there (as root, about
# 1.5 hours). Without either, the script ends with status 77 (skipped).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$here/build-win"}
shift || true
kit_source=${KESTRUNE_WINDOWS_KIT:-}
if [ -z "$kit_source" ]; then
  kit_source="$here/../shared/windows-sdk"
  origin=$(git -C "$here" config --get remote.origin.url 2>/dev/null || true)
  origin=${origin#file://}
  if [ ! -d "$kit_source" ] && [ -n "$origin" ] && [ -d "$origin/../shared/windows-sdk" ]; then
    kit_source="$origin/../shared/windows-sdk"
  fi
fi
kit="$build_dir/win64-sdk"
mkdir -p "$build_dir"

archive="$kit_source/win64-sdk.tar.xz"
if [ -f "$archive" ]; then
  # Unpacked again only when the archive changed since the last unpacking.
  stamp="$(stat -c '%s %Y' "$archive")"
  if [ "$(cat "$kit/.unpacked-from" 2>/dev/null || true)" != "$stamp" ]; then
    rm -rf "$kit"
    tar -xJf "$archive" -C "$build_dir"
    echo "$stamp" > "$kit/.unpacked-from"
  fi
elif [ ! -f "$kit/mingw-w64.cmake" ]; then
  if [ ! -x "$kit_source/build-sdk.sh" ]; then
    echo "skipped: no Windows kit, neither $archive nor its build-sdk.sh is there" >&2
    exit 77
  fi
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  WINSDK_WORK="$build_dir/kit-work" $SUDO "$kit_source/build-sdk.sh" "$kit"
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  # The kit lies inside the checkout, so its paths too are taken relative and shared.
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$kit/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
cmake --build "$build_dir" --target package_folder
