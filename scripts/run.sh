#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application. Without a display it runs the
# application under Xvfb, waits for its first window, saves a screenshot and closes it again.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$here/build"
"$here/scripts/install-deps.sh"
# The program alone: the test command builds the tests and benchmarks.
KESTRUNE_TARGETS=kestrune "$here/scripts/build.sh" "$build_dir"
program="$build_dir/src/kestrune"

if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$program" "$@" &
app=$!
window=""
for _ in $(seq 150); do
  window=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || { echo "The application ended before showing a window." >&2; exit 1; }
  sleep 0.2
done
[ -n "$window" ] || { echo "No window appeared." >&2; kill "$app"; exit 1; }
sleep 1.5  # let the first paint and the first health results land
shot="$build_dir/screenshot.png"
import -window root "$shot"
echo "Screenshot of the running application: $shot"

python3 "$here/scripts/close_windows.py" "$app"
status=0
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  echo "The application did not close; stopping it." >&2
  kill "$app"
fi
wait "$app" || status=$?
echo "The application ended with status $status."
exit "$status"
