#!/usr/bin/env bash
# Cross-builds and packages the Windows program (scripts/build-windows.sh) and runs the Windows
# build's tests under wine. Tests that log in to an sshd get it, and an ssh-agent, from the
# Linux build's kestrune_peer_host, which is built first when it is missing.
#   scripts/test-windows.sh [build-folder] [extra CMake arguments…]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$here/build-win"}
shift || true
"$here/scripts/install-deps.sh"
peer_host="$here/build/tests/kestrune_peer_host"
if [ ! -x "$peer_host" ]; then
  if [ -f "$here/build/CMakeCache.txt" ]; then
    cmake --build "$here/build" --target kestrune_peer_host -j "$(nproc)"
  else
    "$here/scripts/build.sh" "$here/build"
  fi
fi
"$here/scripts/build-windows.sh" "$build_dir" -DKESTRUNE_PEER_HOST="$peer_host" "$@"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 900
