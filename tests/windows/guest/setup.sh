#!/bin/sh
# The guest image's first boot: the i386 maintainer scripts that could not
# run on the host that made the root file system, then the two Wine
# prefixes every run starts from: a 32-bit one (WINEARCH=win32) for the
# 32-bit programs, and a 64-bit one, in which 32-bit programs run through
# WoW64, for the installer's refusal of a 64-bit Windows.
set -eu
started=$(cut -d' ' -f1 /proc/uptime)
dpkg --configure -a
audit=$(dpkg --audit)
if [ -n "$audit" ]; then
  printf '%s\n' "$audit"
  echo "setup: packages are left unconfigured"
  exit 1
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for arch in win32 win64; do
  mkdir -p "/var/lib/kestrun/$arch"
  WINEARCH=$arch WINEPREFIX="/var/lib/kestrun/$arch/prefix" wineboot -i \
    >"/var/lib/kestrun/$arch/wineboot.log" 2>&1 ||
    { cat "/var/lib/kestrun/$arch/wineboot.log"; echo "setup: no $arch prefix"; exit 1; }
  WINEPREFIX="/var/lib/kestrun/$arch/prefix" wineserver -w
  [ -f "/var/lib/kestrun/$arch/prefix/system.reg" ] ||
    { echo "setup: the $arch prefix has no registry"; exit 1; }
done
echo "setup: done in $(awk -v s="$started" '{ printf "%.0f", $1 - s }' /proc/uptime) s"
