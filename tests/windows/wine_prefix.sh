#!/usr/bin/env bash
# Makes the wine prefix the Windows tests share and the X display they all use (start), or ends
# its wine server and the display (stop):
#   wine_prefix.sh start|stop PREFIX
# The prefix has one desktop process, started by whichever program needs it first, and every
# program of the prefix draws through the driver that process chose: started without a display
# it picks none, and started on a display that later ends it goes with it. So every test of the
# run uses the one display that lives from start to stop; its name is in PREFIX/test-display.
set -euo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
display_file=$WINEPREFIX/test-display
pid_file=$WINEPREFIX/test-display.pid

end_display() {
  if [ -f "$pid_file" ]; then
    kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file" "$display_file"
  fi
}

case $1 in
start)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    # A new prefix is set up on first start; its notices are not the tests'.
    wine wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -k >/dev/null 2>&1 || true
  end_display
  # Xvfb outlives this script, so it holds none of the descriptors that ctest waits on.
  setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset \
    3>"$display_file.new" </dev/null >/dev/null 2>&1 &
  echo $! > "$pid_file"
  for _ in $(seq 300); do
    [ -s "$display_file.new" ] && break
    kill -0 "$(cat "$pid_file")" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$display_file.new" ] || { echo "Xvfb did not start" >&2; end_display; exit 1; }
  echo ":$(head -n 1 "$display_file.new")" > "$display_file"
  rm -f "$display_file.new"
  ;;
stop)
  wineserver -k >/dev/null 2>&1 || true
  end_display
  ;;
esac
