#!/bin/sh
# The commit journal under Wine with a card named as Windows compares names:
# the configuration names the card "k0", then "K0." (the image is K0), a
# kestrun.exe load is killed in its table writes (held there by a hanging
# call fault), and "kestrun-card.exe verify K0" finds the journal as K0's,
# writes the old tables back, says so and removes it; the card then
# verifies with no finding.
#
#   tests/windows/journal_card_names_test.sh WINDOWS_BIN LINUX_BIN WORK_FOLDER
#
# Runs inside tests/windows/wine-session.sh (WINEPREFIX, DISPLAY). It sets
# SOFTWARE\Zorvex and the driver's Devices key in the prefix's registry.
set -eu
windows_bin=$1
linux_bin=$2
work=$3
rm -rf "$work"
mkdir -p "$work/devices"
image=K0
tool() { "$linux_bin/kestrun-card" "$@" --devices "$work/devices"; }
fail() { printf "journal_card_names_test: %s\n" "$*" >&2; exit 1; }
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }

"$linux_bin/kestrun-bank" synth -o "$work/bank.bnk" --samples 1M --seed 3 \
  >/dev/null
bank=$(winpath "$work/bank.bnk" | sed 's|\\|\\\\|g')
devices_key='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0\Devices'
# The Devices key as the other tests left it, put back at the end: the loader
# takes the key's first value as its card.
saved=no
wine reg export "$devices_key" "$(winpath "$work/devices-saved.reg")" /y \
  >/dev/null 2>&1 && saved=yes
load=
restore() {
  # A load still held by its fault must not outlive the test.
  if [ -n "$load" ]; then
    for pid in $(pgrep -P "$load") "$load"; do kill -9 "$pid" 2>/dev/null || true; done
  fi
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[-%s]\r\n' \
    "$devices_key" >"$work/devices-clear.reg"
  wine reg import "$(winpath "$work/devices-clear.reg")" >/dev/null 2>&1 || true
  if [ $saved = yes ]; then
    wine reg import "$(winpath "$work/devices-saved.reg")" >/dev/null 2>&1 || true
  fi
}
trap restore EXIT
# Names the card `$1` in the configuration, and only it.
configure() {
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\r\n"%s"=""\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"Sound"="%s"\r\n' \
    "$1" "$bank" >"$work/config.reg"
  # A busy Wine now and then refuses to start a process: a few tries.
  for _ in 1 2 3; do
    wine reg import "$(winpath "$work/config.reg")" >"$work/reg.out" 2>&1 &&
      return 0
    sleep 1
  done
  fail "the configuration could not be imported: $(cat "$work/reg.out")"
}
KESTRUN_DEVICES=$(winpath "$work/devices")
KESTRUN_UI=text
export KESTRUN_DEVICES KESTRUN_UI

# A reference load: how many memory writes it makes (the last three are the
# commit's).
configure "$image"
tool init "$image" --force >/dev/null
wine "$windows_bin/kestrun.exe" 2>"$work/first.err" ||
  fail "the first load failed: $(cat "$work/first.err")"
writes=$(tool trace "$image" | grep -c 'WriteCardMemory' || true)
[ "$writes" -gt 3 ] || fail "no memory writes in the trace"

for name in k0 K0.; do
  configure "$name"
  tool init "$image" --force >/dev/null
  # The memory table's write (the last but one) blocks; kill the load there.
  tool fault "$image" set call WriteCardMemory --from $((writes - 1)) --hang \
    >/dev/null
  wine "$windows_bin/kestrun.exe" 2>"$work/killed.err" &
  load=$!
  reached=no
  for _ in $(seq 600); do
    if tool fault "$image" list | grep -q 'has blocked'; then
      reached=yes; break
    fi
    sleep 0.1
  done
  [ $reached = yes ] || fail "$name: the load never reached the table write"
  # One journal, of a name that is the card's for Windows.
  kept=$(ls -A "$work/devices/.journal" 2>/dev/null || true)
  [ "$(echo "$kept" | tr a-z A-Z)" = "$image" ] ||
    fail "$name: no journal of card $image: '$kept'"
  for pid in $(pgrep -P "$load") "$load"; do kill -9 "$pid" 2>/dev/null || true; done
  wait "$load" 2>/dev/null || true
  load=
  tool fault "$image" clear >/dev/null

  wine "$windows_bin/kestrun-card.exe" verify "$image" \
    >"$work/verify.out" 2>"$work/verify.err" ||
    fail "$name: verify found the card half written: $(cat "$work/verify.out" "$work/verify.err")"
  grep -q "^kestrun-card: note: card $image was left mid-commit by a load that ended during its table writes; its tables are written back" "$work/verify.err" ||
    fail "$name: no mid-commit note: $(cat "$work/verify.err")"
  [ -z "$(ls -A "$work/devices/.journal")" ] || fail "$name: the journal stays"
  tool verify "$image" >"$work/again.out" ||
    fail "$name: the card has findings: $(cat "$work/again.out")"
  echo "journal_card_names_test: $name: the killed load was written back"
done
