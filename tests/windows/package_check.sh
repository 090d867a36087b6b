#!/usr/bin/env bash
# The packaged Windows program as a user gets it: unzipped into a new folder, its version
# resource read back, and started under wine with nothing but what the folder holds, on the X
# display of the tests' wine prefix. Its first window must show (screenshots are kept in
# WORK_FOLDER) and it must end cleanly.
#   package_check.sh PACKAGE.zip WORK_FOLDER
# Needs WINEPREFIX set to a prefix made for the tests (wine_prefix.sh start).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
archive=$1
work=$2
for tool in wrestool xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -f "$archive" ] || { echo "No package at $archive: build the package_folder target." >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$archive")
program=$(find "$work/unzipped" -maxdepth 2 -name '*.exe' | head -n 1)

echo "== version resource"
wrestool -x --raw --type=16 "$program" | python3 "$here/version_resource.py" > "$work/version.txt"
cat "$work/version.txt"
diff -u - "$work/version.txt" <<'EXPECTED'
040904B0 CompanyName=Tolvane
040904B0 FileDescription=Tolvane Kestrune
040904B0 FileVersion=2.0.0
040904B0 InternalName=TolvaneKestrune
040904B0 ProductName=Tolvane Kestrune
040904B0 ProductVersion=2.0.0
EXPECTED

echo "== the program on a display"
display=$(cat "$WINEPREFIX/test-display") || { echo "The wine prefix has no display: wine_prefix.sh start" >&2; exit 1; }
export DISPLAY=$display WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Tolvane Kestrune"
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT
rm -rf "$data"

# Starts the program, waits for a visible window of that title and takes a picture of it.
show() {
  local title=$1 shot=$2 window=""
  # Qt's GDI font engine crashes under wine when text needs a fallback font (the header's 🔒
  # and ＋); the windows platform plugin's FreeType engine draws the same window.
  # Its output goes to a file: the wine processes it starts outlive it and would hold a pipe.
  (cd "$(dirname "$program")" && exec wine "$program" -platform windows:fontengine=freetype \
    </dev/null >>"$work/program-output.txt" 2>&1) &
  program_pid=$!
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || { echo "The program ended before showing \"$title\"." >&2; exit 1; }
    sleep 0.2
  done
  [ -n "$window" ] || { echo "No window \"$title\" appeared." >&2; exit 1; }
  sleep 2  # the first paint
  import -window root "$work/$shot"
  local colours
  colours=$(convert "$work/$shot" -format %k info:)
  echo "\"$title\" shown; $shot has $colours colours"
  [ "$colours" -gt 16 ] || { echo "The screenshot is blank." >&2; exit 1; }
  shown_window=$window
}

# Waits for the program to end and gives its exit status.
ended() {
  local status=0
  for _ in $(seq 300); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$program_pid" 2>/dev/null && { echo "The program did not end." >&2; exit 1; }
  wait "$program_pid" || status=$?
  program_pid=""
  return $status
}

# First start: the PIN must be created first; giving up ends the program and stores nothing.
show "Create app lock PIN" first-start.png
xdotool key --window "$shown_window" Escape
ended || { echo "Giving up at the PIN ended the program with status $?." >&2; exit 1; }
[ ! -e "$data" ] || { echo "Giving up at the PIN left $data behind." >&2; exit 1; }

# With the app lock switched off the main window shows at once, and closing it ends the program.
mkdir -p "$data"
: > "$data/app_lock.disabled"
show "Tolvane Kestrune 2.0.0" main-window.png
python3 "$here/../../scripts/close_windows.py" "$(xdotool getwindowpid "$shown_window")"
ended || { echo "Closing the main window ended the program with status $?." >&2; exit 1; }
echo "Screenshots: $work/first-start.png $work/main-window.png"
