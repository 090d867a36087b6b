#!/usr/bin/env bash
# Runs one QtTest program of the Windows build under wine, on the display of the tests' wine
# prefix (wine_prefix.sh):
#   wine_test.sh WINE_RUN PROGRAM.exe [ARGUMENTS…]
# QtTest's own output does not reach a pipe under wine, so the program writes it to a file that
# is shown once it has ended. Nothing of wine holds this script's output either: the wine
# processes that outlive a test (the desktop, the services) would keep ctest waiting for its end.
# The exit status is the program's.
set -uo pipefail
log=$(mktemp "${TMPDIR:-/tmp}/kestrune-wine-test.XXXXXX")
wine_log=$(mktemp "${TMPDIR:-/tmp}/kestrune-wine-output.XXXXXX")
trap 'rm -f "$log" "$wine_log"' EXIT
display=$(cat "$WINEPREFIX/test-display") || { echo "The wine prefix has no display: wine_prefix.sh start" >&2; exit 1; }
wine_run=$1
program=$2
shift 2
# Wine shows the Linux root folder as drive Z:.
DISPLAY=$display "$wine_run" "$program" -o "Z:$log,txt" "$@" </dev/null >"$wine_log" 2>&1
status=$?
cat "$wine_log" "$log"
exit $status
