#!/bin/sh
# The 32-bit stage: the 32-bit Windows programs and their tests run under
# 32-bit Wine in a virtual machine (this machine's kernel runs no 32-bit
# program), booted once from a throw-away overlay of the cached guest image
# (tests/windows/guest/image.sh), with the Linux build's programs beside
# them. The guest powers itself off; its results come back here, and the
# stage prints how many 32-bit tests ran, passed and failed, and the guest's
# boot and run times.
#
#   tests/windows/windows32_test.sh [--accel tcg|kvm] [--cpus N] [--timeout SECONDS]
#                                   IMAGE LINUX_BIN WINDOWS32_BUILD
#
# IMAGE is the guest image's folder; LINUX_BIN the Linux build's bin folder
# (kestrun, kestrun-card, kestrun-bank, windows_e2e_tests); WINDOWS32_BUILD
# the 32-bit build tree, configured with its tests. The run's files are in
# WINDOWS32_BUILD/guest-run (ctl/console.log, ctl/results/NAME.log).
set -eu

vm_options=""
seconds=2400
while [ $# -gt 0 ]; do
  case $1 in
    --accel|--cpus) vm_options="$vm_options $1 $2"; shift 2 ;;
    --timeout) seconds=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 3 ]; then
  echo "usage: $0 [--accel tcg|kvm] [--cpus N] [--timeout SECONDS] IMAGE LINUX_BIN WINDOWS32_BUILD" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
image=$1
linux_bin=$(cd "$2" && pwd)
build=$(cd "$3" && pwd)
fail() {
  echo "windows32_test: $*" >&2
  exit 1
}
for program in kestrun kestrun-card kestrun-bank windows_e2e_tests; do
  [ -x "$linux_bin/$program" ] || fail "no $linux_bin/$program: build the Linux programs first"
done
for file in bin/kestrun.exe bin/window_probe.exe bin/korel40.sys unit_tests.txt \
            kestrun-setup-x86.exe; do
  [ -f "$build/$file" ] || fail "no $build/$file: build the 32-bit set with its tests first"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

run=$build/guest-run
ctl=$run/ctl
rm -rf "$run"
mkdir -p "$ctl"
cp "$here/guest/run.sh" "$ctl/script"
cat >"$ctl/env" <<ENV
SRC_DIR='$source_dir'
LINUX_BIN='$linux_bin'
WIN32_DIR='$build'
KESTRUN_VERSION='$version'
export SRC_DIR LINUX_BIN WIN32_DIR KESTRUN_VERSION
ENV
qemu-img create -q -f qcow2 -b "$image/guest.img" -F raw "$run/disk.qcow2"

started=$(date +%s)
status=0
# shellcheck disable=SC2086 # the options' words
"$here/guest/vm.sh" $vm_options "$image" "$run/disk.qcow2" "$ctl" "$seconds" \
  "src=$source_dir:ro" "linux=$linux_bin:ro" "win32=$build:ro" || status=$?
elapsed=$(( $(date +%s) - started ))
rm -f "$run/disk.qcow2"

summary=$ctl/results/summary
echo
echo "The 32-bit tests (32-bit Wine in the guest):"
if [ -f "$summary" ]; then
  awk '$1 == "unit" {
         printf "  %-32s %4d cases, %4d passed, %3d failed  %4d s\n", $2, $3, $4, $5, $6
         ran += $3; passed += $4; failed += $5
       }
       $1 == "check" {
         printf "  %-62s %-4s %4d s\n", $2, $3, $4
         checks++; if ($3 == "pass") checked++
       }
       END {
         printf "32-bit unit test cases: %d ran, %d passed, %d failed\n", ran, passed, failed
         printf "32-bit end-to-end, parity, kernel path and installer tests: %d ran, %d passed, %d failed\n",
           checks, checked, checks - checked
       }' "$summary"
else
  echo "  no results came back"
fi
boot=$(sed -n 's/^guest: init after \([0-9.]*\) s of boot.*/\1/p' "$ctl/console.log" | head -1)
ran=$(sed -n 's/^guest: the tests ran in \([0-9]*\) s.*/\1/p' "$ctl/console.log" | head -1)
echo "guest: booted to its init in ${boot:-?} s, ran the tests in ${ran:-?} s; the whole run took $elapsed s on the host"
[ "$status" -eq 0 ] || fail "the 32-bit tests failed (exit $status); the guest's console is $ctl/console.log"
