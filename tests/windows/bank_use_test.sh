#!/bin/sh
# kestrun-bank.exe use and kestrun-choose.exe under Wine, against an emulated
# card made by the Linux kestrun-card in a scratch folder:
#   - `use FILE` writes HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex Sound, and
#     kestrun.exe then loads that bank;
#   - `use FILE --now` switches the card through the emulated device;
#   - the chooser's file dialog, answered by window_probe.exe, chooses a bank
#     and loads it with kestrun.exe's progress dialog; a bank with faults is
#     refused in a message box naming the file, with nothing changed.
# What the card holds is checked with the Linux kestrun-card verify.
#
#   tests/windows/bank_use_test.sh LINUX_BIN WINDOWS_BIN
#
# Runs inside tests/windows/wine-session.sh. The keys it writes (the driver's
# Korel40 and SOFTWARE\Zorvex) are exported first and put back at the end.
set -eu

linux=$1
windows=$2
work=$(mktemp -d /tmp/kestrun-use-wine-XXXXXX)
devices=$work/devices
mkdir "$devices"

. "$(dirname "$0")/registry_scratch.sh"

"$linux/kestrun-card" init card --devices "$devices" >/dev/null
"$linux/kestrun-bank" synth -o "$work/a.bnk" --seed 1 >/dev/null
"$linux/kestrun-bank" synth -o "$work/b.bnk" --seed 2 --samples 0x180000 >/dev/null
head -c 3000 "$work/b.bnk" >"$work/cut.bnk"
a=$(winpath "$work/a.bnk")
b=$(winpath "$work/b.bnk")
escaped_a=$(printf '%s' "$a" | sed 's|\\|\\\\|g')
cat >"$work/config.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]
"card"=""

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]
"Sound"="$escaped_a"
REG
wine regedit /S "$(winpath "$work/config.reg")"

export KESTRUN_DEVICES="$(winpath "$devices")"
sound() { wine reg query "$zorvex" /v Sound 2>/dev/null | tr -d '\r' |
  sed -n 's/.*REG_SZ[[:space:]]*//p'; }
verify() {
  "$linux/kestrun-card" verify card --devices "$devices" --bank "$1" >"$work/verify.out" ||
    fail "the card does not hold $1: $(cat "$work/verify.out")"
}
probe() { wine "$windows/window_probe.exe" --timeout 90 "$@"; }

# use FILE, named relative to the current folder: the full drive path is
# the value kestrun.exe reads, and the bank kestrun.exe loads.
windows=$(cd "$windows" && pwd)
(cd "$work" && wine "$windows/kestrun-bank.exe" use b.bnk) >"$work/use.out" 2>&1 ||
  fail "kestrun-bank.exe use: $(cat "$work/use.out")"
[ "$(sound)" = "$b" ] || fail "Sound is '$(sound)', not '$b'"
probe "$windows/kestrun.exe" >"$work/kestrun.out" 2>&1 ||
  fail "kestrun.exe: $(cat "$work/kestrun.out")"
verify "$work/b.bnk"

# use FILE --now: unloaded and loaded through the emulated device.
wine "$windows/kestrun-bank.exe" use "$a" --now >"$work/now.out" 2>&1 ||
  fail "kestrun-bank.exe use --now: $(cat "$work/now.out")"
grep -q 'unloaded' "$work/now.out" || fail "no unload: $(cat "$work/now.out")"
[ "$(sound)" = "$a" ] || fail "Sound is '$(sound)' after --now, not '$a'"
verify "$work/a.bnk"

# The chooser, answered with B: the file dialog, then kestrun.exe's dialog.
probe --open-file "$b" "$windows/kestrun-choose.exe" >"$work/choose.out" 2>&1 ||
  fail "kestrun-choose.exe: $(cat "$work/choose.out")"
grep -q '^file dialog "Choose Kestrun sound bank"' "$work/choose.out" ||
  fail "no file dialog: $(cat "$work/choose.out")"
grep -q '^dialog "Kestrun"' "$work/choose.out" ||
  fail "no progress dialog: $(cat "$work/choose.out")"
[ "$(sound)" = "$b" ] || fail "Sound is '$(sound)' after the chooser, not '$b'"
verify "$work/b.bnk"
# The dialog opened in the middle of the work area, and the switch ended
# with a word saying so. (The chooser names the configured bank in the
# dialog's name field; Wine's dialog empties that field once it has browsed
# to the bank's folder, so it is not looked at here.)
grep '^file dialog ' "$work/choose.out" | head -n 1 |
  grep -Eq '^file dialog "Choose Kestrun sound bank" "[^"]*" off-centre -?[01] -?[01]$' ||
  fail "the file dialog is not centred: $(cat "$work/choose.out")"
grep '^message "Choose Kestrun sound bank"' "$work/choose.out" |
  grep -qF "b.bnk is now on card card." ||
  fail "no last word after the switch: $(cat "$work/choose.out")"

# A bank with faults: a box naming the file, and nothing changed.
cp "$devices/card" "$work/card.before"
cut=$(winpath "$work/cut.bnk")
if probe --open-file "$cut" "$windows/kestrun-choose.exe" >"$work/refused.out" 2>&1; then
  fail "the chooser took a bank with faults: $(cat "$work/refused.out")"
fi
grep '^message "Choose Kestrun sound bank"' "$work/refused.out" |
  grep -qF "$(printf '%s' "$cut" | sed 's|\\|\\\\|g')" ||
  fail "no message box naming $cut: $(cat "$work/refused.out")"
[ "$(sound)" = "$b" ] || fail "Sound changed to '$(sound)' by a refused bank"
cmp -s "$devices/card" "$work/card.before" || fail "a refused bank changed the card"
# A file that is not a sound bank: the box says so in its first line, and
# the file dialog opens again, here answered with A.
printf 'ab a text, not a bank\n' >"$work/notes.bnk"
notes=$(winpath "$work/notes.bnk")
probe --open-file "$notes" --open-file "$a" "$windows/kestrun-choose.exe" \
  >"$work/notabank.out" 2>&1 ||
  fail "kestrun-choose.exe after a file that is no bank: $(cat "$work/notabank.out")"
grep '^message "Choose Kestrun sound bank"' "$work/notabank.out" | head -n 1 |
  grep -qF "\"$(printf '%s' "$notes" | sed 's|\\|\\\\|g') is not a sound bank.\\n" ||
  fail "no first line saying it is not a sound bank: $(cat "$work/notabank.out")"
[ "$(grep -c '^file dialog ' "$work/notabank.out")" = 2 ] ||
  fail "the file dialog did not open again: $(cat "$work/notabank.out")"
[ "$(sound)" = "$a" ] || fail "Sound is '$(sound)' after the second choice, not '$a'"
verify "$work/a.bnk"

# --help answers on the console, without a window.
probe "$windows/kestrun-choose.exe" --help >"$work/help.out" 2>&1 ||
  fail "kestrun-choose.exe --help: $(cat "$work/help.out")"
grep -q '^Usage: kestrun-choose' "$work/help.out" &&
  grep -q '^no window$' "$work/help.out" ||
  fail "kestrun-choose.exe --help: $(cat "$work/help.out")"

# The bank with faults was refused, and the dialog opened again (then was
# cancelled).
grep -q '^cancelled$' "$work/refused.out" ||
  fail "the file dialog did not open again after a refusal: $(cat "$work/refused.out")"
echo "kestrun-bank.exe use and kestrun-choose.exe: all passed"
