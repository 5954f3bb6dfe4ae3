#!/bin/sh
# Runs a command inside one Wine session: a Wine prefix of its own (made on
# first use), one persistent Wine server, one X server and one Wine desktop
# kept for the whole session, so that Windows programs start in a fraction
# of a second and can open windows.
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

# A display for the windows: one X server for the whole run, on a display
# number it chooses itself once it holds it (so that sessions started at the
# same moment never share one) and writes to descriptor 3 when it is ready.
rm -f "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!

cleanup() {
  # The Wine server first: an X server that goes away under Wine's desktop
  # process takes that process with it.
  exec 4>&- 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

display=""
for _ in $(seq 1 200); do
  display=$(cat "$dir/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "$0: the X server did not start (see $dir/xvfb.log)" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "$0: the X server gave no display number (see $dir/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$display"

# The prefix, then the first server must have ended before the persistent
# one starts: otherwise one prefix gets two service managers.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  wineboot -i >"$dir/wineboot.log" 2>&1
fi
wineserver -w
wineserver -p
wineboot >/dev/null 2>&1 || true
# Wine's desktop process (explorer.exe /desktop) ends a second after the
# last program that uses it, and the next program that needs a window
# starts it again and waits for it 10 s at most, after which its windows
# cannot be made (error 1400): on a slow machine (the 32-bit stage's guest)
# that wait is too short. A console program waiting on the pipe
# $dir/desktop-hold uses the desktop from here to the end of the session.
rm -f "$dir/desktop-hold"
mkfifo "$dir/desktop-hold"
wine cmd /c "set /p hold=" <"$dir/desktop-hold" >/dev/null 2>&1 &
exec 4>"$dir/desktop-hold"

status=0
"$@" || status=$?
exit $status
