#!/usr/bin/env bash
# Shows each workload of terminal_workloads.py in this product's terminal (bench_terminal
# --flood-file: in-process) and in every other terminal installed (`TERMINAL -e cat FILE`, timed
# from start to exit less the time the same terminal takes for an empty file), on a display of
# its own, and prints MB/s with the machine's load beside each figure.
#   compare_terminals.sh BENCH_TERMINAL WORKLOAD_FOLDER
set -u
bench=$1
folder=$2
display=:91
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb"' EXIT
export DISPLAY=$display
sleep 1

load() { uptime | sed 's/.*load average: //'; }

# The command line that makes a terminal run `cat FILE` and exit when it ends.
command_for() {
  case "$1" in
    konsole) echo "konsole --nofork -e cat $2" ;;
    qterminal) echo "qterminal -e cat $2" ;;
    xfce4-terminal) echo "xfce4-terminal --disable-server -x cat $2" ;;
    *) echo "$1 -e cat $2" ;;
  esac
}

seconds() {
  local start end
  start=$(date +%s.%N)
  timeout 600 $1 >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

for name in ascii colour256 utf8 motion; do
  file=$folder/$name.txt
  megabytes=$(echo "$(stat -c %s "$file") / 1000000" | bc -l)
  printf '== %s (%.1f MB)\n' "$name" "$megabytes"
  printf '  %-16s load %s: ' kestrune "$(load)"
  QT_QPA_PLATFORM=xcb "$bench" --flood-file "$file" 2>/dev/null | sed 's/^flood of [^:]*: //'
  for terminal in xterm urxvt st konsole qterminal xfce4-terminal; do
    command -v "$terminal" >/dev/null || continue
    empty=$(seconds "$(command_for "$terminal" /dev/null)")
    whole=$(seconds "$(command_for "$terminal" "$file")")
    printf '  %-16s load %s: %.2f s less %.2f s start-up: %.1f MB/s\n' "$terminal" "$(load)" "$whole" "$empty" \
      "$(echo "$megabytes / ($whole - $empty)" | bc -l)"
  done
done
