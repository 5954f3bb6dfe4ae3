#!/bin/sh
# The guest image of the 32-bit stage, made once and kept: a Debian 12 root
# file system (tests/windows/guest/packages, from the host's own apt
# sources) on an ext4 disk image, Debian's kernel and initramfs beside it,
# and the Wine prefixes its first boot makes (setup.sh).
#
#   tests/windows/guest/image.sh CACHE
#
# The image lives in CACHE/KEY, KEY a hash of the package list and of the
# scripts that make it, so that changing either makes a new image and any
# clone of the project on this machine finds the one made. Prints the
# image's folder (guest.img, vmlinuz, initrd.img) as its last line.
# Needs root (mmdebstrap, and the files it makes owned by root).
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 CACHE" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
key=$(cat "$here/packages" "$here/image.sh" "$here/init" "$here/setup.sh" |
        sha256sum | cut -c1-16)
image=$cache/$key
if [ -f "$image/ready" ]; then
  touch "$image/ready"
  echo "$image"
  exit 0
fi

mkdir -p "$cache"
# One maker at a time, whichever clone starts it.
exec 8>>"$cache/lock"
flock 8
if [ -f "$image/ready" ]; then
  echo "$image"
  exit 0
fi
work=$(mktemp -d "$cache/making-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
started=$(date +%s)
echo "Making the guest image $image" >&2

# The host's apt sources and options, so that the guest's packages come
# from the archive the host uses, the way the host reaches it.
set --
for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
               /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] && set -- "$@" "$sources"
done
[ $# -gt 0 ] || { echo "$0: the host has no apt sources" >&2; exit 1; }
for option in /etc/apt/apt.conf.d/*; do
  [ -f "$option" ] && set -- "--aptopt=$option" "$@"
done
packages=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/packages" | paste -sd, -)
mmdebstrap --variant=apt --architectures=amd64,i386 --include="$packages" \
  --aptopt='APT::Install-Recommends "false"' \
  --aptopt='APT::Install-Suggests "false"' \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  bookworm "$work/root" "$@" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -30 "$work/mmdebstrap.log" >&2; echo "$0: mmdebstrap failed" >&2; exit 1; }
install -m 755 "$here/init" "$work/root/sbin/kestrun-init"
cp "$work/root"/boot/vmlinuz-* "$work/vmlinuz"
cp "$work/root"/boot/initrd.img-* "$work/initrd.img"
mkfs.ext4 -q -F -L kestrun -d "$work/root" "$work/guest.img" 8G
rm -rf "$work/root"

# The first boot, on the image itself: what is made there is kept.
mkdir "$work/ctl"
cp "$here/setup.sh" "$work/ctl/script"
"$here/vm.sh" "$work" "$work/guest.img" "$work/ctl" 1800 >&2 ||
  { echo "$0: the guest's first boot failed" >&2; exit 1; }
rm -rf "$work/ctl"
echo "$(( $(date +%s) - started ))" >"$work/seconds"
touch "$work/ready"
rm -rf "$image"
mv "$work" "$image"
# Images that no run has used for two weeks (of package lists and scripts
# gone by) make room.
find "$cache" -mindepth 2 -maxdepth 2 -name ready -mtime +14 |
  while read -r old; do rm -rf "$(dirname "$old")"; done
trap - EXIT INT TERM
echo "Made the guest image in $(cat "$image/seconds") s" >&2
echo "$image"
