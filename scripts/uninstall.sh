#!/bin/sh
# Removes what `cmake --install` installed, as its manifest lists it:
#   scripts/uninstall.sh MANIFEST [DESTDIR]
# Files go; folders go once they are empty, deepest first: those the
# manifest lists (the system folders the installation made) and the
# installation's own folders named kestrun (PREFIX/lib/kestrun). Anything
# else in them, a card or a configuration made since, stays with its folder.
# The manifest goes last. Status 1 when something could not be removed.
set -u
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 MANIFEST [DESTDIR]" >&2
  exit 2
fi
manifest=$1
root=${2:-}
if [ ! -f "$manifest" ]; then
  echo "uninstall: no $manifest: nothing was installed from this build" >&2
  exit 1
fi

status=0
folders=$(mktemp)
trap 'rm -f "$folders"' EXIT
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -d "$root$path" ] && [ ! -L "$root$path" ]; then
    echo "$path" >>"$folders"
  elif [ -e "$root$path" ] || [ -L "$root$path" ]; then
    echo "Removing: $root$path"
    rm -f -- "$root$path" || status=1
    case "$path" in
      */kestrun/*) echo "${path%/*}" >>"$folders" ;;
    esac
  fi
done <"$manifest"

# Deepest first: a folder after the folders inside it.
sort -u "$folders" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f 2- |
  while IFS= read -r folder; do
    if [ -d "$root$folder" ] && rmdir -- "$root$folder" 2>/dev/null; then
      echo "Removing: $root$folder/"
    elif [ -d "$root$folder" ]; then
      echo "Kept (not empty): $root$folder/"
    fi
  done
rm -f -- "$manifest"
exit "$status"
