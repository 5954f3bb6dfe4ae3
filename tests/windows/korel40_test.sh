#!/bin/sh
# The Windows programs' kernel path under Wine: the stand-in driver
# korel40.sys installed as the kernel service Korel40, korel40-server
# serving an emulated card, the device \\.\Korel40-0 called through
# CreateFileA and DeviceIoControl: first by the device tests, then by
# kestrun.exe and kestrun-card.exe with KESTRUN_DEVICES unset, so that they
# take the system's devices. kestrun.exe is configured in Wine's registry
# and runs under window_probe.exe, which reports its windows and answers its
# message boxes; each of its runs is compared with the Linux kestrun's on a
# copy of the same card. The cards are looked at with the Linux
# kestrun-card.
#
#   tests/windows/korel40_test.sh WINDOWS_BIN LINUX_BIN SCRATCH ADDRESS_BYTES
#
# WINDOWS_BIN holds korel40.sys, korel40-server.exe,
# korel40_device_tests.exe, kestrun.exe, kestrun-card.exe and
# window_probe.exe; LINUX_BIN the Linux kestrun, kestrun-card and
# kestrun-bank; SCRATCH is made anew; ADDRESS_BYTES is the Windows
# programs' pointer width, 8 for the 64-bit set, 4 for the 32-bit one (whose
# memory calls are 16 bytes). Runs inside
# tests/windows/wine-session.sh (WINEPREFIX and DISPLAY set, one persistent
# Wine server). Afterwards, whatever happened, the service is removed (the
# Devices key under it with it), HKLM\SOFTWARE\Zorvex is as it was before
# and the server has ended.
set -eu

if [ $# -ne 4 ]; then
  echo "usage: $0 WINDOWS_BIN LINUX_BIN SCRATCH ADDRESS_BYTES" >&2
  exit 2
fi
win_bin=$1
linux_bin=$2
scratch=$3
address_bytes=$4
case $address_bytes in
  4|8) ;;
  *) echo "$0: ADDRESS_BYTES is 4 or 8, not $address_bytes" >&2; exit 2 ;;
esac
# The programs' own memory calls: page, offset and count, then the address.
memory_bytes=$((12 + address_bytes))

fail() {
  echo "korel40_test: $*" >&2
  exit 1
}

[ -n "${WINEPREFIX:-}" ] || fail "run inside tests/windows/wine-session.sh"
for program in kestrun kestrun-card kestrun-bank; do
  [ -x "$linux_bin/$program" ] ||
    fail "no $linux_bin/$program: build the Linux programs first"
done
for program in kestrun.exe kestrun-card.exe window_probe.exe; do
  [ -f "$win_bin/$program" ] || fail "no $win_bin/$program"
done

rm -rf "$scratch"
mkdir -p "$scratch/devices" "$scratch/linux-devices"
devices=$(cd "$scratch/devices" && pwd)
# The Linux kestrun's copies of the cards.
linux_devices=$(cd "$scratch/linux-devices" && pwd)
card() {
  KESTRUN_DEVICES="$devices" "$linux_bin/kestrun-card" "$@"
}
linux_card() {
  KESTRUN_DEVICES="$linux_devices" "$linux_bin/kestrun-card" "$@"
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
zorvex='HKLM\SOFTWARE\Zorvex'
saved_zorvex=""
server_pid=""
cleanup() {
  wine sc stop Korel40 >/dev/null 2>&1 || true
  wine sc delete Korel40 >/dev/null 2>&1 || true
  wine reg delete "$zorvex" /f >/dev/null 2>&1 || true
  if [ -n "$saved_zorvex" ]; then
    wine reg import "$saved_zorvex" >/dev/null 2>&1 ||
      echo "korel40_test: could not put $zorvex back from $saved_zorvex" >&2
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -f "$drivers/korel40.sys"
}
trap cleanup EXIT INT TERM

card init Korel40-0 >/dev/null
# The bank's key as it was, put back afterwards.
if wine reg query "$zorvex" >/dev/null 2>&1; then
  export_file=$(winepath -w "$scratch/zorvex.reg")
  wine reg export "$zorvex" "$export_file" /y >/dev/null 2>&1 ||
    fail "cannot save $zorvex"
  saved_zorvex=$export_file
fi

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
# from inputs of their own size, the host address included; a 32-bit
# program's 16-byte memory calls and 4-byte GetMemMapAddress (sent by the
# device tests with buffers below 4 GB) as well as the device tests' own
# width's.
card trace Korel40-0 --json >"$scratch/trace.json"
for call in \
  '{"call":"GetMemMapAddress","code":2621482096,"value":2097152,"ok":true,"error":0,"inputSize":'"$address_bytes"'}' \
  '{"call":"WriteCardMemory","code":2621482080,"page":48,"offset":0,"count":32768,"ok":true,"error":0,"inputSize":'"$memory_bytes"'}' \
  '{"call":"ReadCardMemory","code":2621482076,"page":48,"offset":0,"count":32768,"ok":true,"error":0,"inputSize":'"$memory_bytes"'}' \
  '{"call":"WriteCardMemory","code":2621482080,"page":48,"offset":256,"count":4,"ok":false,"error":998,"inputSize":'"$memory_bytes"'}' \
  '{"call":"SetDriverMode","code":2621482084,"mode":0,"ok":false,"error":87,"inputSize":5,"decoded":false}' \
  '{"call":"GetMemMapAddress","code":2621482096,"value":2097152,"ok":true,"error":0,"inputSize":4}' \
  '{"call":"WriteCardMemory","code":2621482080,"page":48,"offset":32768,"count":32768,"ok":true,"error":0,"inputSize":16}' \
  '{"call":"ReadCardMemory","code":2621482076,"page":48,"offset":32768,"count":32767,"ok":true,"error":0,"inputSize":16}' \
  '{"call":"ReadCardMemory","code":2621482076,"page":48,"offset":32768,"count":32769,"ok":false,"error":87,"inputSize":16}'; do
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

# kestrun.exe on the device. The configuration in Wine's registry: the
# driver's Devices key names the card, SOFTWARE\Zorvex the bank by its
# Windows path; the Linux kestrun gets the same in its file.
bank=$scratch/bank.bnk
"$linux_bin/kestrun-bank" synth -o "$bank" >/dev/null
wine reg add \
  'HKLM\SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0\Devices' \
  /v Korel40-0 /t REG_SZ /d '' /f >/dev/null
wine reg add "$zorvex" /v Sound /t REG_SZ /d "$(winepath -w "$bank")" \
  /f >/dev/null
cat >"$scratch/registry.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0\Devices]
"Korel40-0"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex]
"Sound"="$bank"
EOF

# A new card, the same for both programs.
new_cards() {
  card init Korel40-0 --force >/dev/null
  cp "$devices/Korel40-0" "$linux_devices/Korel40-0"
}
# kestrun.exe under the probe, without KESTRUN_DEVICES; the probe's report
# in $scratch/NAME.probe (message boxes' line ends as LF), its exit status
# in $status.
run_kestrun_exe() {
  status=0
  env -u KESTRUN_DEVICES wine "$win_bin/window_probe.exe" --timeout 60 \
    "$(winepath -w "$win_bin/kestrun.exe")" >"$scratch/$1.raw" \
    2>"$scratch/$1.err" || status=$?
  sed 's/\\r\\n/\\n/g' "$scratch/$1.raw" >"$scratch/$1.probe"
}
# The Linux kestrun with the same configuration on the copy of the card.
run_linux_kestrun() {
  KESTRUN_REGISTRY="$scratch/registry.reg" KESTRUN_DEVICES="$linux_devices" \
    KESTRUN_UI=text "$linux_bin/kestrun" 2>/dev/null || true
}
# Fails unless the probe's report NAME shows exactly the message boxes
# given, one probe line each, in order.
expect_messages() {
  name=$1
  shift
  : >"$scratch/$name.expected"
  for message in "$@"; do
    printf '%s\n' "$message" >>"$scratch/$name.expected"
  done
  grep '^message ' "$scratch/$name.probe" >"$scratch/$name.messages" || true
  cmp -s "$scratch/$name.expected" "$scratch/$name.messages" ||
    { cat "$scratch/$name.raw" "$scratch/$name.err" >&2
      fail "$name: message boxes differ from: $*"; }
}
# Both programs made the same driver calls, with inputs the card decoded
# (no call of another size than its own), and left the same card. The
# Linux programs are 64-bit: their calls that carry a host address are
# compared at the Windows programs' width.
expect_same_cards() {
  card trace Korel40-0 --json >"$scratch/$1.trace"
  linux_card trace Korel40-0 --json |
    sed -E -e '/"call":"(Read|Write)CardMemory"/s/"inputSize":20([,}])/"inputSize":'"$memory_bytes"'\1/' \
      -e '/"call":"GetMemMapAddress"/s/"inputSize":8([,}])/"inputSize":'"$address_bytes"'\1/' \
      >"$scratch/$1.linux-trace"
  cmp -s "$scratch/$1.trace" "$scratch/$1.linux-trace" ||
    { diff "$scratch/$1.trace" "$scratch/$1.linux-trace" | head -20 >&2
      fail "$1: kestrun.exe's driver calls differ from the Linux kestrun's"; }
  ! grep -q '"decoded":false' "$scratch/$1.trace" ||
    fail "$1: a call's input was not of its size"
  card show Korel40-0 --json >"$scratch/$1.show"
  linux_card show Korel40-0 --json >"$scratch/$1.linux-show"
  cmp -s "$scratch/$1.show" "$scratch/$1.linux-show" ||
    { diff "$scratch/$1.show" "$scratch/$1.linux-show" >&2
      fail "$1: kestrun.exe left another card than the Linux kestrun"; }
}

# Waits until the card is free for a change, and clears its faults. The
# server lets the card go when the driver closes its connection, which Wine
# does on its own time after kestrun.exe has closed its handle: 5 s at most.
released() {
  tries=0
  until card fault Korel40-0 clear >"$scratch/clear.out" 2>&1; do
    tries=$((tries + 1))
    if [ $tries -ge 50 ]; then
      cat "$scratch/clear.out" >&2
      fail "the card was not released"
    fi
    sleep 0.1
  done
}

# A driver call failing: the loader's messages in message boxes, exit 1,
# the error code as the card gave it through the kernel, and the card
# released with the driver mode put back: the Linux kestrun-card changes it
# at once (it needs the card to itself) and finds mode 1.
for fault in 'WriteCardMemory --error 1117' 'ReadCardMemory --from 3 --error 5'
do
  new_cards
  # shellcheck disable=SC2086 # the fault's words
  card fault Korel40-0 set call $fault >/dev/null
  linux_card fault Korel40-0 set call $fault >/dev/null
  run_kestrun_exe fault
  [ "$status" -eq 1 ] ||
    { cat "$scratch/fault.raw" >&2; fail "$fault: kestrun.exe exit $status"; }
  expect_messages fault \
    "message \"kestrun\" \"Ioctl failed with code ${fault##* }\\n\"" \
    'message "kestrun" "Error in loading bloc in card at address 3c0000"'
  run_linux_kestrun
  expect_same_cards fault
  released
  grep -q '"driverMode": 1,' "$scratch/fault.show" ||
    fail "$fault: the driver mode was not put back"
done

# The bank loaded through the kernel, with the same calls as on Linux; the
# card holds it relocated where it landed. This also opens the card after
# the failed runs.
new_cards
run_kestrun_exe load
[ "$status" -eq 0 ] ||
  { cat "$scratch/load.raw" "$scratch/load.err" >&2
    fail "kestrun.exe exit $status"; }
expect_messages load
grep -q '^dialog "Kestrun"' "$scratch/load.probe" ||
  { cat "$scratch/load.raw" >&2; fail "load: no dialog"; }
run_linux_kestrun
expect_same_cards load
# kestrun.exe's memory calls carry addresses of its width: 20 bytes from
# the 64-bit one, 16 from the 32-bit one.
grep -E '"call":"(Read|Write)CardMemory"' "$scratch/load.trace" \
  >"$scratch/load.memory" || fail "load: no memory calls in the card's trace"
! grep -v '"inputSize":'"$memory_bytes"'[,}]' "$scratch/load.memory" >/dev/null ||
  { grep -v '"inputSize":'"$memory_bytes"'[,}]' "$scratch/load.memory" | head -3 >&2
    fail "load: a memory call of kestrun.exe was not of $memory_bytes bytes"; }
echo "korel40_test: kestrun.exe made $(wc -l <"$scratch/load.memory") memory calls of $memory_bytes bytes each"
card verify Korel40-0 --bank "$bank" >"$scratch/verify.out" 2>&1 ||
  { cat "$scratch/verify.out" >&2; fail "the bank on the card is wrong"; }

# kestrun-card.exe on \\.\Korel40-0 through the kernel prints what the
# Linux kestrun-card prints through the emulated card's driver (line ends
# aside); its unload leaves the card as the Linux one leaves its copy.
windows_card() {
  env -u KESTRUN_DEVICES wine "$win_bin/kestrun-card.exe" "$@"
}
windows_card show '\\.\Korel40-0' >"$scratch/show.raw" 2>&1 ||
  { cat "$scratch/show.raw" >&2; fail "kestrun-card.exe show failed"; }
# Both name the configured bank, each by its own spelling of the one file:
# the Windows path is read as the Linux one.
tr -d '\r' <"$scratch/show.raw" |
  W=$(winepath -w "$bank") L=$bank awk '{
    i = index($0, ENVIRON["W"])
    if (i) $0 = substr($0, 1, i - 1) ENVIRON["L"] \
                substr($0, i + length(ENVIRON["W"]))
    print
  }' >"$scratch/show.out"
KESTRUN_REGISTRY="$scratch/registry.reg" \
  linux_card show '\\.\Korel40-0' >"$scratch/linux-show.out" 2>&1
cmp -s "$scratch/show.out" "$scratch/linux-show.out" ||
  { diff "$scratch/show.out" "$scratch/linux-show.out" >&2
    fail "kestrun-card.exe show differs from kestrun-card show"; }
grep -q '^  0     occupied' "$scratch/show.out" ||
  { cat "$scratch/show.out" >&2; fail "show: the bank is not in slot 0"; }

card trace Korel40-0 --clear
linux_card trace Korel40-0 --clear
windows_card unload '\\.\Korel40-0' >"$scratch/unload.raw" 2>&1 ||
  { cat "$scratch/unload.raw" >&2; fail "kestrun-card.exe unload failed"; }
linux_card unload '\\.\Korel40-0' >/dev/null
expect_same_cards unload
card verify Korel40-0 >"$scratch/verify.out" 2>&1 ||
  { cat "$scratch/verify.out" >&2; fail "unload left an inconsistent card"; }
! card verify Korel40-0 --bank "$bank" >"$scratch/verify.out" 2>&1 ||
  fail "the bank is still on the card after unload"
! grep -q '"priority": *[1-9]' "$scratch/unload.show" ||
  fail "unload left a bank slot taken"

# With the service stopped the device is gone: the device tests, and
# kestrun.exe, which says so.
wine sc stop Korel40 >"$scratch/sc.out" 2>&1 ||
  { cat "$scratch/sc.out" >&2; fail "sc stop failed"; }
KOREL40_SERVICE_STOPPED=1 device_tests --gtest_filter='*ServiceStopped*'
run_kestrun_exe stopped
[ "$status" -eq 1 ] ||
  { cat "$scratch/stopped.raw" >&2; fail "stopped: kestrun.exe exit $status"; }
expect_messages stopped 'message "kestrun" "Unable to open the device\n"'

echo "korel40_test: passed"
