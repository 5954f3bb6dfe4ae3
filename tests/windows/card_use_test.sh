#!/bin/sh
# kestrun-card.exe use under Wine, against emulated cards made by the Linux
# kestrun-card in a scratch folder:
#   - `use NAME` makes the card driver's Devices key hold the one value NAME
#     in the registry, each other card named there named in a note, and
#     kestrun.exe then loads into that card;
#   - a card that does not open is refused, and the key stays as it was.
#
#   tests/windows/card_use_test.sh LINUX_BIN WINDOWS_BIN
#
# Runs inside tests/windows/wine-session.sh. The keys it writes (the driver's
# Korel40 and SOFTWARE\Zorvex) are exported first and put back at the end.
set -eu

linux=$1
windows=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/kestrun-card-use-wine-XXXXXX)
devices=$work/devices
mkdir "$devices"

. "$(dirname "$0")/registry_scratch.sh"
cards="$service\\Parameters\\Device0\\Devices"

"$linux/kestrun-card" init card --devices "$devices" >/dev/null
"$linux/kestrun-card" init other --devices "$devices" >/dev/null
cat >"$work/config.reg" <<REG
Windows Registry Editor Version 5.00

[-$service]

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]
"gone"=""
"card"=""

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]
"Sound"="ROM"
REG
wine regedit /S "$(winpath "$work/config.reg")"
export KESTRUN_DEVICES="$(winpath "$devices")"
# The value names of the Devices key, one a line, in the registry's order.
names() { wine reg query "$cards" 2>/dev/null | tr -d '\r' |
  sed -n 's/^[[:space:]]*\(.*[^[:space:]]\)[[:space:]]*REG_SZ.*/\1/p'; }

wine "$windows/kestrun-card.exe" use other >"$work/use.out" 2>"$work/use.err" ||
  fail "kestrun-card.exe use other: $(cat "$work/use.out" "$work/use.err")"
[ "$(names)" = "other" ] || fail "Devices holds '$(names)', not 'other' alone"
grep -q 'the card is now other' "$work/use.out" ||
  fail "use said: $(cat "$work/use.out")"
for gone in gone card; do
  grep -q "note: card $gone is no longer named" "$work/use.err" ||
    fail "no note for $gone: $(cat "$work/use.err")"
done

status=0
wine "$windows/kestrun-card.exe" use missing >"$work/missing.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "use missing ended with $status: $(cat "$work/missing.out")"
grep -q 'not named' "$work/missing.out" || fail "use missing: $(cat "$work/missing.out")"
[ "$(names)" = "other" ] || fail "a refused use changed Devices to '$(names)'"

wine "$windows/window_probe.exe" --timeout 90 "$windows/kestrun.exe" \
  >"$work/kestrun.out" 2>&1 ||
  fail "kestrun.exe: $(cat "$work/kestrun.out")"
"$linux/kestrun-card" show other --json --devices "$devices" | tr -d ' \n' |
  grep -q '"uart":true' || fail "kestrun.exe did not load into card other"
"$linux/kestrun-card" show card --json --devices "$devices" | tr -d ' \n' |
  grep -q '"uart":false' || fail "kestrun.exe touched card card"
echo "card use under Wine: ok"
