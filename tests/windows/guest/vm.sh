#!/bin/sh
# Boots the guest once and waits for it to power itself off.
#
#   tests/windows/guest/vm.sh [--accel tcg|kvm] [--cpus N] IMAGE DISK CTL SECONDS [TAG=FOLDER[:ro]...]
#
# IMAGE holds vmlinuz and initrd.img; DISK is the root file system (raw or
# qcow2); CTL is the host folder shared as "ctl", where the guest's init
# (init) finds the script it runs and leaves its exit status; each
# TAG=FOLDER is shared as 9p mount tag TAG, read-only with ":ro". The
# console goes to CTL/console.log and, as it comes, to standard output.
# QEMU's software CPU (TCG) by default: Debian's kernel does not boot under
# KVM on every host. The exit status is the script's; a guest that gives
# none within SECONDS, or stops without one, fails with its console's last
# lines.
set -eu

accel=tcg
cpus=4
while [ $# -gt 0 ]; do
  case $1 in
    --accel) accel=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -lt 4 ]; then
  echo "usage: $0 [--accel tcg|kvm] [--cpus N] IMAGE DISK CTL SECONDS [TAG=FOLDER[:ro]...]" >&2
  exit 2
fi
image=$1
disk=$2
ctl=$3
seconds=$4
shift 4

case $accel in
  # SMAP makes every Wine process die on a kernel Oops under QEMU 7.2's
  # "max" CPU; 5-level paging is of no use here.
  tcg) accel_args="-accel tcg,thread=multi,tb-size=512 -cpu max,-smap,-la57" ;;
  kvm) accel_args="-accel kvm -cpu host" ;;
  *) echo "$0: --accel is tcg or kvm, not $accel" >&2; exit 2 ;;
esac
case $disk in
  *.qcow2) format=qcow2 ;;
  *) format=raw ;;
esac
shares=""
for share in "$@"; do
  case $share in
    *=*)
      tag=${share%%=*}
      folder=${share#*=}
      readonly=""
      case $folder in *:ro) folder=${folder%:ro}; readonly=",readonly=on" ;; esac
      shares="$shares -virtfs local,path=$folder,mount_tag=$tag,security_model=none$readonly"
      ;;
    *) echo "$0: a share is TAG=FOLDER, not $share" >&2; exit 2 ;;
  esac
done

rm -f "$ctl/status" "$ctl/console.log"
: >"$ctl/console.log"
started=$(date +%s)
# shellcheck disable=SC2086 # the word lists above
timeout --kill-after=10 "$seconds" qemu-system-x86_64 $accel_args \
  -smp "$cpus" -m 4G -display none -monitor none -serial "file:$ctl/console.log" \
  -no-reboot -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/sbin/kestrun-init quiet panic=-1" \
  -drive "file=$disk,format=$format,if=virtio,cache=unsafe" \
  -virtfs "local,path=$ctl,mount_tag=ctl,security_model=none" $shares \
  </dev/null >"$ctl/qemu.log" 2>&1 &
qemu=$!
tail -n +1 -f --pid=$qemu "$ctl/console.log" &
follower=$!
qemu_status=0
wait $qemu || qemu_status=$?
sleep 0.3
kill $follower 2>/dev/null || true
wait $follower 2>/dev/null || true
elapsed=$(( $(date +%s) - started ))
echo "guest: powered off after $elapsed s on the host"

if [ ! -f "$ctl/status" ]; then
  if [ $qemu_status -eq 124 ] || [ $qemu_status -eq 137 ]; then
    echo "guest: no result within $seconds s; the console's last lines:" >&2
  else
    echo "guest: stopped without a result (QEMU status $qemu_status); the console's last lines:" >&2
  fi
  tail -n 40 "$ctl/console.log" >&2
  cat "$ctl/qemu.log" >&2
  exit 1
fi
exit "$(cat "$ctl/status")"
