#!/usr/bin/env bash
# The demo: a fresh emulated card, a synthetic demo bank and a configuration
# under BUILD/demo, kestrun run against them, and the card shown afterwards.
#   scripts/demo.sh [BUILD]    (BUILD defaults to build)
set -euo pipefail
build=${1:-build}
bin="$build/bin"
for program in kestrun kestrun-card kestrun-bank; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is not built" >&2
    exit 1
  fi
done

demo="$build/demo"
mkdir -p "$demo/devices"
demo=$(cd "$demo" && pwd)
export KESTRUN_DEVICES="$demo/devices"
export KESTRUN_REGISTRY="$demo/registry.reg"

"$bin/kestrun-card" init Korel40-0 --force

# A synthetic bank of 3 MB of samples and two parameter pages, loaded into the
# card's RAM: its blocks are uploaded, its MIDI mapping table is built, and it
# takes bank slot 0. Then every channel is set to program 0 and the
# synthesizer reset into UART mode.
bank="$demo/demo.bnk"
"$bin/kestrun-bank" synth -o "$bank" --samples 3M --params 0x30000
# Text values of the configuration file escape \ and ".
sound=$(printf '%s' "$bank" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')
{
  cat <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0\Devices]
"Korel40-0"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex]
REG
  printf '"Sound"="%s"\n' "$sound"
} > "$KESTRUN_REGISTRY"

echo "Running kestrun with KESTRUN_REGISTRY=$KESTRUN_REGISTRY"
status=0
"$bin/kestrun" || status=$?
echo "kestrun ended with status $status"
echo
"$bin/kestrun-card" show Korel40-0
echo
# The card as its synthesizer reads it, checked word for word against the
# bank, and drawn page by page.
checked=0
"$bin/kestrun-card" verify Korel40-0 --bank "$bank" || checked=$?
[ "$status" -ne 0 ] || status=$checked
"$bin/kestrun-card" map Korel40-0 -o "$demo/card.svg"
echo "Card memory drawn in $demo/card.svg"
exit "$status"
