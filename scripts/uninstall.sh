#!/bin/sh
# Removes what `cmake --install` installed, as its manifest lists it:
#   scripts/uninstall.sh MANIFEST [DESTDIR]
# Files go, but a file that a Debian package owns stays (an installation
# from the tree over the package's own files, the autostart entry say, must
# not take them from the package). Folders go once they are empty, deepest
# first: those the installation made (install_folders.txt beside the
# manifest, written by packaging/install/system_files.cmake) and its own
# folders named kestrun (PREFIX/lib/kestrun). Anything else in them, a card
# or a configuration made since, stays with its folder. The two lists go
# last. Status 1 when something could not be removed.
set -u
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 MANIFEST [DESTDIR]" >&2
  exit 2
fi
manifest=$1
root=${2:-}
made="$(dirname "$manifest")/install_folders.txt"
if [ ! -f "$manifest" ]; then
  echo "uninstall: no $manifest: nothing was installed from this build" >&2
  exit 1
fi

# The package that owns PATH on this system, or nothing.
package_of() {
  [ -z "$root" ] && command -v dpkg-query >/dev/null 2>&1 || return 0
  dpkg-query -S "$1" 2>/dev/null | sed -n "s|^\([^:]*\): $1\$|\1|p" | head -n 1
}

status=0
folders=$(mktemp)
trap 'rm -f "$folders"' EXIT
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -n "$(package_of "$path")" ]; then
    echo "Kept (the package $(package_of "$path")'s): $path"
  elif [ -e "$root$path" ] || [ -L "$root$path" ]; then
    echo "Removing: $root$path"
    rm -f -- "$root$path" || status=1
    case "$path" in
      */kestrun/*) echo "${path%/*}" >>"$folders" ;;
    esac
  fi
done <"$manifest"
if [ -f "$made" ]; then
  cat "$made" >>"$folders"
fi

# Deepest first: a folder after the folders inside it.
sort -u "$folders" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f 2- |
  while IFS= read -r folder; do
    if [ -d "$root$folder" ] && rmdir -- "$root$folder" 2>/dev/null; then
      echo "Removing: $root$folder/"
    elif [ -d "$root$folder" ]; then
      echo "Kept (not empty): $root$folder/"
    fi
  done
rm -f -- "$manifest" "$made"
exit "$status"
