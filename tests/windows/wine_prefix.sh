#!/usr/bin/env bash
# Makes the wine prefix the Windows tests share, once (start), or ends its wine server (stop):
#   wine_prefix.sh start|stop PREFIX
set -euo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
case $1 in
start)
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    # A new prefix is set up on first start; its notices are not the tests'.
    wine wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  ;;
stop)
  wineserver -k >/dev/null 2>&1 || true
  ;;
esac
