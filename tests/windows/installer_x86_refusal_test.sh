#!/bin/sh
# kestrun-setup-x86.exe refuses a 64-bit Windows: in a 64-bit Wine prefix
# (where it runs through WoW64), `/S` ends with a failure status and
# installs nothing, in neither Program Files nor either registry view.
#
#   tests/windows/installer_x86_refusal_test.sh SETUP_EXE PREFIX64
#
# PREFIX64 is a 64-bit Wine prefix (WINEARCH=win64) of its own: its Wine
# server is started for the run and ended afterwards.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 SETUP_EXE PREFIX64" >&2
  exit 2
fi
setup=$1
WINEPREFIX=$2
export WINEPREFIX
fail() {
  echo "installer_x86_refusal_test: $*" >&2
  exit 1
}
[ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix in $WINEPREFIX"
[ -d "$WINEPREFIX/drive_c/Program Files (x86)" ] ||
  fail "$WINEPREFIX is not a 64-bit prefix"
trap 'wineserver -k 2>/dev/null || true' EXIT INT TERM

status=0
wine "$setup" /S || status=$?
[ "$status" -ne 0 ] || fail "the x86 installer ended with 0 on a 64-bit Windows"
for folder in "Program Files (x86)/Kestrun" "Program Files/Kestrun"; do
  [ ! -e "$WINEPREFIX/drive_c/$folder" ] || fail "it made C:\\$folder"
done
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrun'
for view in 32 64; do
  ! wine reg query "$key" /reg:$view >/dev/null 2>&1 ||
    fail "it wrote $key (registry view $view)"
done
echo "installer_x86_refusal_test: refused with status $status, nothing installed"
