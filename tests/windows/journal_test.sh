#!/bin/sh
# kestrun.exe's commit journal under Wine: a load killed on its memory table
# write (held there by a hanging call fault) leaves its journal in the
# emulated cards' folder, and the next kestrun.exe writes the old tables back
# from it, says so in one note, removes it and loads; the card then verifies.
#
#   tests/windows/journal_test.sh WINDOWS_BIN LINUX_BIN WORK_FOLDER
#
# Runs inside tests/windows/wine-session.sh (WINEPREFIX, DISPLAY). It sets
# SOFTWARE\Zorvex and the driver's Devices key in the prefix's registry.
set -eu
windows_bin=$1
linux_bin=$2
work=$3
rm -rf "$work"
mkdir -p "$work/devices"
card=Korel40-0
tool() { "$linux_bin/kestrun-card" "$@" --devices "$work/devices"; }
fail() { echo "journal_test: $*" >&2; exit 1; }
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }

"$linux_bin/kestrun-bank" synth -o "$work/bank.bnk" --samples 1M --seed 3 \
  >/dev/null
bank=$(winpath "$work/bank.bnk" | sed 's|\\|\\\\|g')
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\r\n"%s"=""\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\r\n"Sound"="%s"\r\n' \
  "$card" "$bank" >"$work/config.reg"
# A busy Wine now and then refuses to start a process: a few tries.
imported=no
for _ in 1 2 3; do
  if wine reg import "$(winpath "$work/config.reg")" >"$work/reg.out" 2>&1
  then imported=yes; break; fi
  sleep 1
done
[ $imported = yes ] ||
  fail "the configuration could not be imported: $(cat "$work/reg.out")"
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

# The memory table's write (the last but one) blocks; kill the load there.
tool init "$card" --force >/dev/null
tool fault "$card" set call WriteCardMemory --from $((writes - 1)) --hang \
  >/dev/null
wine "$windows_bin/kestrun.exe" 2>"$work/killed.err" &
reached=no
for _ in $(seq 600); do
  if tool fault "$card" list | grep -q 'has blocked'; then reached=yes; break; fi
  sleep 0.1
done
[ $reached = yes ] || fail "the load never reached the table write"
[ -s "$work/devices/.journal/$card" ] || fail "no journal during the commit"
for pid in $(pgrep -f "$windows_bin/kestrun.exe"); do kill -9 "$pid"; done
wait || true
tool fault "$card" clear >/dev/null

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
