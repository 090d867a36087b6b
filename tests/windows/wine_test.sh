#!/usr/bin/env bash
# Runs one QtTest program of the Windows build under wine:
#   wine_test.sh [--display] WINE_RUN PROGRAM.exe [ARGUMENTS…]
# Without a display by default; with --display on an Xvfb of its own, for tests whose windows
# must exist for other programs (wine makes none without a display).
# QtTest's own output does not reach a pipe under wine, so the program writes it to a file that
# is shown once it has ended. The exit status is the program's.
set -uo pipefail
display=""
xvfb=""
log=$(mktemp "${TMPDIR:-/tmp}/kestrune-wine-test.XXXXXX")
trap 'rm -f "$log"; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null' EXIT
if [ "$1" = "--display" ]; then
  shift
  exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset 2>/dev/null)
  xvfb=$!
  read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
  display=":$number"
fi
wine_run=$1
program=$2
shift 2
# Wine shows the Linux root folder as drive Z:.
DISPLAY=$display "$wine_run" "$program" -o "Z:$log,txt" "$@"
status=$?
cat "$log"
exit $status
