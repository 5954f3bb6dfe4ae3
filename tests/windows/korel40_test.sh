#!/bin/sh
# The Windows programs' kernel path under Wine: the stand-in driver
# korel40.sys installed as the kernel service Korel40, korel40-server
# serving a new emulated card, the device \\.\Korel40-0 called through
# CreateFileA and DeviceIoControl; the card looked at afterwards with the
# Linux kestrun-card.
#
#   tests/windows/korel40_test.sh WINDOWS_BIN LINUX_BIN SCRATCH
#
# WINDOWS_BIN holds korel40.sys, korel40-server.exe and
# korel40_device_tests.exe; LINUX_BIN the Linux kestrun-card; SCRATCH is
# made anew. Runs inside tests/windows/wine-session.sh (WINEPREFIX set, one
# persistent Wine server). The service is removed and the server ended
# afterwards, whatever happened.
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 WINDOWS_BIN LINUX_BIN SCRATCH" >&2
  exit 2
fi
win_bin=$1
linux_bin=$2
scratch=$3

fail() {
  echo "korel40_test: $*" >&2
  exit 1
}

[ -n "${WINEPREFIX:-}" ] || fail "run inside tests/windows/wine-session.sh"
[ -x "$linux_bin/kestrun-card" ] ||
  fail "no $linux_bin/kestrun-card: build the Linux programs first"

rm -rf "$scratch"
mkdir -p "$scratch/devices"
devices=$(cd "$scratch/devices" && pwd)
card() {
  KESTRUN_DEVICES="$devices" "$linux_bin/kestrun-card" "$@"
}
# Runs the device tests; a test chosen with --gtest_filter must not skip.
device_tests() {
  out=$scratch/device_tests.out
  wine "$win_bin/korel40_device_tests.exe" "$@" >"$out" 2>&1 ||
    { cat "$out" >&2; fail "device tests failed: $*"; }
  if [ $# -gt 0 ] && ! grep -q '^\[  PASSED  \] 1 test' "$out"; then
    cat "$out" >&2
    fail "device test did not run: $*"
  fi
}

drivers="$WINEPREFIX/drive_c/windows/system32/drivers"
server_pid=""
cleanup() {
  wine sc stop Korel40 >/dev/null 2>&1 || true
  wine sc delete Korel40 >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -f "$drivers/korel40.sys"
}
trap cleanup EXIT INT TERM

card init Korel40-0 >/dev/null

# A service left by a run that was killed goes first.
wine sc stop Korel40 >/dev/null 2>&1 || true
wine sc delete Korel40 >/dev/null 2>&1 || true
cp "$win_bin/korel40.sys" "$drivers/"
wine sc create Korel40 type= kernel start= demand \
  binPath= 'C:\windows\system32\drivers\korel40.sys' >"$scratch/sc.out" 2>&1 ||
  { cat "$scratch/sc.out" >&2; fail "sc create failed"; }

image=$(winepath -w "$devices/Korel40-0")
wine "$win_bin/korel40-server.exe" "$image" >"$scratch/server.out" \
  2>"$scratch/server.err" &
server_pid=$!
tries=0
until grep -q "^korel40-server: serving" "$scratch/server.out" 2>/dev/null; do
  tries=$((tries + 1))
  if [ $tries -gt 300 ] || ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$scratch/server.err" >&2
    fail "korel40-server did not start"
  fi
  sleep 0.1
done
wine sc start Korel40 >"$scratch/sc.out" 2>&1 ||
  { cat "$scratch/sc.out" >&2; fail "sc start failed"; }

# The calls, their errors and the card held by one handle at a time.
device_tests
# What the card recorded is what the caller sent: the memory calls decoded
# from inputs of their own size, the host address included.
card trace Korel40-0 --json >"$scratch/trace.json"
for call in \
  '{"call":"GetMemMapAddress","code":2621482096,"value":2097152,"ok":true,"error":0}' \
  '{"call":"WriteCardMemory","code":2621482080,"page":48,"offset":0,"count":32768,"ok":true,"error":0}' \
  '{"call":"ReadCardMemory","code":2621482076,"page":48,"offset":0,"count":32768,"ok":true,"error":0}' \
  '{"call":"WriteCardMemory","code":2621482080,"page":48,"offset":256,"count":4,"ok":false,"error":998}' \
  '{"call":"SetDriverMode","code":2621482084,"mode":0,"ok":false,"error":87,"inputSize":5}'; do
  grep -qF "$call" "$scratch/trace.json" ||
    { cat "$scratch/trace.json" >&2; fail "the card did not record $call"; }
done

# A fault's error code reaches the caller's GetLastError, a small one and
# one that is an error status of its own.
for error in 4660 3758101044; do
  card fault Korel40-0 set call SetDriverMode --error "$error" >/dev/null
  KOREL40_FAULT_ERROR=$error device_tests --gtest_filter='*FaultedCall*'
  card fault Korel40-0 clear >/dev/null
done

# With the service stopped the device is gone.
wine sc stop Korel40 >"$scratch/sc.out" 2>&1 ||
  { cat "$scratch/sc.out" >&2; fail "sc stop failed"; }
KOREL40_SERVICE_STOPPED=1 device_tests --gtest_filter='*ServiceStopped*'

echo "korel40_test: passed"
