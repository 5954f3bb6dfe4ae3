#!/usr/bin/env bash
# The demo: a fresh emulated card under BUILD/demo, shown.
set -euo pipefail
build=${1:-build}
demo="$build/demo"
mkdir -p "$demo/devices"
card="$build/bin/kestrun-card"
if [ -x "$card" ]; then
  "$card" init demo --devices "$demo/devices" --force
  "$card" show demo --devices "$demo/devices"
else
  echo "kestrun-card is not built yet" >&2
  exit 1
fi
