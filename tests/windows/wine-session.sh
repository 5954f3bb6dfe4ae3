#!/bin/sh
# Runs a command inside one Wine session: a Wine prefix of its own (made on
# first use), one persistent Wine server and one X server, so that Windows
# programs start in a fraction of a second and can open windows.
#
#   tests/windows/wine-session.sh DIR COMMAND [ARG...]
#
# DIR holds the prefix (DIR/prefix); it is kept between runs. COMMAND runs
# with WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and DISPLAY set, and its exit
# status is the script's. The Wine server and the X server are ended
# afterwards, whatever COMMAND did.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 DIR COMMAND [ARG...]" >&2
  exit 2
fi
dir=$1
shift
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

export WINEPREFIX="$dir/prefix"
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and asking for them would wait.
export WINEDLLOVERRIDES="mscoree,mshtml="

# A display for the windows: a free X display number, one X server for the
# whole run.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=$n
    break
  fi
done
if [ -z "$display" ]; then
  echo "$0: no free X display number" >&2
  exit 1
fi
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=":$display"

cleanup() {
  # The Wine server first: an X server that goes away under Wine's desktop
  # process takes that process with it.
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

# The prefix, then the first server must have ended before the persistent
# one starts: otherwise one prefix gets two service managers.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  wineboot -i >"$dir/wineboot.log" 2>&1
fi
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1 || true

status=0
"$@" || status=$?
exit $status
