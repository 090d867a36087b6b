#!/usr/bin/env bash
# Cross-compiles the Win32 files of the platform layer with the check program and runs it under
# wine in a throwaway prefix.
#   win32_backend_check.sh SOURCE_DIR WORK_DIR
# Exit 77 (skipped) when the cross compiler is missing, or when wine is missing after the
# files compiled.
set -euo pipefail
source_dir=$1
work_dir=$2

compiler=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$candidate" >/dev/null; then
    compiler=$candidate
    break
  fi
done
if [ -z "$compiler" ]; then
  echo "skipped: no mingw-w64 cross compiler (g++-mingw-w64-x86-64-posix)"
  exit 77
fi

# The files of the Windows backend that make Win32 calls without Qt; the Qt wrappers above
# them are built only in a Windows build.
windows_dir=$source_dir/src/platform/windows
sources=("$windows_dir"/win32_*.cpp "$windows_dir/module_path.cpp")
mkdir -p "$work_dir"
program=$work_dir/win32_backend_check.exe
"$compiler" -std=c++17 -O1 -Wall -Wextra -Werror -static -I"$source_dir/src" \
  "$source_dir/tests/windows/win32_backend_check.cpp" "${sources[@]}" \
  -ladvapi32 -lcrypt32 -o "$program"
echo "compiled: ${sources[*]##*/}"

if ! command -v wine >/dev/null; then
  echo "skipped: the files compiled, but wine is missing to run them"
  exit 77
fi

scratch=$(mktemp -d "$work_dir/wine.XXXXXX")
cleanup() {
  WINEPREFIX=$scratch/prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home"
# A prefix and a home of its own, so nothing of the user's wine setup is read or changed; no
# display, no Mono or Gecko prompts, no debug chatter: only the program's own output.
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# A new prefix is set up on first start; its notices are not the program's.
wine wineboot --init >/dev/null 2>&1
wine "$program"
