#!/bin/sh
# kestrun.exe's commit journal under Wine: a load killed on its memory table
# write (held there by a hanging call fault) leaves its journal in the
# emulated cards' folder, and the next kestrun.exe writes the old tables back
# from it, says so in one note, removes it and loads; the card then verifies.
# Then the same with a card named as Windows compares names: the
# configuration names it "k0", then "K0." (its image is K0), the load is
# killed in its table writes, and "kestrun-card.exe verify K0" finds the
# journal as K0's, writes the old tables back, says so and removes it; the
# card then verifies with no finding.
#
#   tests/windows/journal_test.sh WINDOWS_BIN LINUX_BIN WORK_FOLDER
#
# Runs inside tests/windows/wine-session.sh (WINEPREFIX, DISPLAY). It sets
# SOFTWARE\Zorvex and the driver's Devices key in the prefix's registry, and
# puts the Devices key back as it found it.
set -eu
windows_bin=$1
linux_bin=$2
work=$3
rm -rf "$work"
mkdir -p "$work/devices"
card=Korel40-0
tool() { "$linux_bin/kestrun-card" "$@" --devices "$work/devices"; }
fail() { printf 'journal_test: %s\n' "$*" >&2; exit 1; }
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }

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

"$linux_bin/kestrun-bank" synth -o "$work/bank.bnk" --samples 1M --seed 3 \
  >/dev/null
bank=$(winpath "$work/bank.bnk" | sed 's|\\|\\\\|g')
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
configure "$card"
KESTRUN_DEVICES=$(winpath "$work/devices")
KESTRUN_UI=text
export KESTRUN_DEVICES KESTRUN_UI

# A reference load: how many memory writes it makes (the last three are the
# commit's), and no journal afterwards.
tool init "$card" --force >/dev/null
wine "$windows_bin/kestrun.exe" 2>"$work/first.err" || fail "the first load failed: $(cat "$work/first.err")"
[ -s "$work/first.err" ] && fail "the first load said: $(cat "$work/first.err")"
writes=$(tool trace "$card" | grep -c 'WriteCardMemory' || true)
[ "$writes" -gt 3 ] || fail "no memory writes in the trace"
[ -e "$work/devices/.journal/$card" ] && fail "a journal is left after a load"

# A load into a factory card IMAGE, held on the memory table's write (the
# last but one) until kill_load.
hold_load() {
  tool init "$1" --force >/dev/null
  tool fault "$1" set call WriteCardMemory --from $((writes - 1)) --hang \
    >/dev/null
  wine "$windows_bin/kestrun.exe" 2>"$work/killed.err" &
  load=$!
  for _ in $(seq 600); do
    tool fault "$1" list | grep -q 'has blocked' && return 0
    sleep 0.1
  done
  fail "$1: the load never reached the table write"
}
# Kills the held load (the wine process and what it started) and clears
# IMAGE's fault.
kill_load() {
  for pid in $(pgrep -P "$load") "$load"; do kill -9 "$pid" 2>/dev/null || true; done
  wait "$load" 2>/dev/null || true
  load=
  tool fault "$1" clear >/dev/null
}

hold_load "$card"
[ -s "$work/devices/.journal/$card" ] || fail "no journal during the commit"
kill_load "$card"

wine "$windows_bin/kestrun.exe" 2>"$work/next.err" ||
  fail "the next load failed: $(cat "$work/next.err")"
grep -q "^kestrun: note: card $card was left mid-commit by a load that ended during its table writes; its tables are written back" "$work/next.err" ||
  fail "no mid-commit note: $(cat "$work/next.err")"
[ "$(wc -l <"$work/next.err")" -eq 1 ] ||
  fail "more than the note: $(cat "$work/next.err")"
[ -e "$work/devices/.journal/$card" ] && fail "the journal was not removed"
tool verify "$card" --bank "$work/bank.bnk" >"$work/verify.out" ||
  fail "the card does not verify: $(cat "$work/verify.out")"
echo "journal_test: the killed load was written back and the bank loaded"

# The card named as Windows compares names (its image K0). The same layout
# and bank: the same writes.
image=K0
for name in k0 K0.; do
  configure "$name"
  hold_load "$image"
  # One journal, of a name that is the card's for Windows.
  kept=$(ls -A "$work/devices/.journal" 2>/dev/null || true)
  [ "$(echo "$kept" | tr a-z A-Z)" = "$image" ] ||
    fail "$name: no journal of card $image: '$kept'"
  kill_load "$image"

  wine "$windows_bin/kestrun-card.exe" verify "$image" \
    >"$work/verify.out" 2>"$work/verify.err" ||
    fail "$name: verify found the card half written: $(cat "$work/verify.out" "$work/verify.err")"
  grep -q "^kestrun-card: note: card $image was left mid-commit by a load that ended during its table writes; its tables are written back" "$work/verify.err" ||
    fail "$name: no mid-commit note: $(cat "$work/verify.err")"
  [ -z "$(ls -A "$work/devices/.journal")" ] || fail "$name: the journal stays"
  tool verify "$image" >"$work/again.out" ||
    fail "$name: the card has findings: $(cat "$work/again.out")"
  echo "journal_test: $name: the killed load was written back"
done
