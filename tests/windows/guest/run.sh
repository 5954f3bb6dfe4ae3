#!/bin/sh
# One run of the 32-bit stage inside the guest (the script the guest's init
# runs, from the control folder, with ctl/env beside it): the host's folders
# at the paths they have on the host, the build trees copied onto the
# guest's own disk first (Wine reading an .exe straight from a 9p share sees
# zeros in parts of it), then tests.sh in one Wine session of the 32-bit
# prefix the image holds. Results go to ctl/results.
set -eu
ctl=/mnt/ctl
. "$ctl/env"
started=$(cut -d' ' -f1 /proc/uptime)

share() {
  mkdir -p "$2" 2>/dev/null || true
  mount -t 9p -o "trans=virtio,version=9p2000.L,msize=524288$3" "$1" "$2"
}
# A host folder copied to the guest's disk and put at PATH, the objects of
# the build left out.
copy_in() {
  share "$1" "/mnt/$1" ",ro"
  mkdir -p "/var/tmp/kestrun/$1"
  tar -C "/mnt/$1" --exclude=./CMakeFiles --exclude='*.obj' \
    --exclude=./guest-run -cf - . | tar -C "/var/tmp/kestrun/$1" -xf -
  umount "/mnt/$1"
  mkdir -p "$2" 2>/dev/null || true
  mount --bind "/var/tmp/kestrun/$1" "$2"
}
share src "$SRC_DIR" ",ro"
copy_in linux "$LINUX_BIN"
copy_in win32 "$WIN32_DIR"
mkdir -p "$ctl/results"
echo "guest: build trees in place after $(awk -v s="$started" '{ printf "%.0f", $1 - s }' /proc/uptime) s"

export RESULTS="$ctl/results"
status=0
sh "$SRC_DIR/tests/windows/wine-session.sh" /var/lib/kestrun/win32 \
  sh "$SRC_DIR/tests/windows/guest/tests.sh" || status=$?
echo "guest: the tests ran in $(awk -v s="$started" '{ printf "%.0f", $1 - s }' /proc/uptime) s"
exit $status
