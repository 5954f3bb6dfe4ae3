#!/bin/sh
# kestrun-setup-x64.exe under Wine, silently: after `/S` the programs, the
# Windows README, the licence, the documentation, the login entry, the
# Start-menu entries (chooser, README, uninstaller), the Event Log source and
# the Add/Remove Programs entry (publisher, version, icon, size) are there;
# after the uninstaller's `/S` they are all gone, while a file a user put in
# the folder and the card driver's own values stay.
#
#   tests/windows/installer_test.sh SETUP_EXE
#
# Runs inside tests/windows/wine-session.sh (WINEPREFIX set).
set -eu

setup=$1
[ -n "${WINEPREFIX:-}" ] || { echo "WINEPREFIX is not set" >&2; exit 2; }
folder="$WINEPREFIX/drive_c/Program Files/Kestrun"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrun'
driver_key='HKLM\SOFTWARE\Zorvex'
event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrun'
product_key='HKLM\Software\Kestrun'
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The data of VALUE in KEY, or nothing when there is no such value.
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

installed_files="kestrun.exe kestrun-card.exe kestrun-bank.exe kestrun-choose.exe README.txt
  LICENSE.txt docs/configuration.md docs/card-image.md docs/reliability.md uninstall.exe"

# What was there before stays: the driver's bank setting.
wine reg add "$driver_key" /v Sound /t REG_SZ /d 'C:\banks\kept.bnk' /f >/dev/null

rm -rf "$folder"
wine "$setup" /S
for file in $installed_files; do
  [ -f "$folder/$file" ] || fail "after install, $file is missing"
done
cmp -s "$folder/kestrun.exe" "$(dirname "$setup")/bin/kestrun.exe" ||
  fail "the installed kestrun.exe is not the one built"
cmp -s "$folder/README.txt" "$source_dir/packaging/windows/README.txt" ||
  fail "the installed README.txt is not the Windows README"
# The licence with the line ends of Windows.
sed 's/$/\r/' "$source_dir/LICENSE" | cmp -s - "$folder/LICENSE.txt" ||
  fail "the installed LICENSE.txt is not LICENSE with CRLF line ends"

run=$(reg_value "$run_key" Kestrun)
[ "$run" = '"C:\Program Files\Kestrun\kestrun.exe"' ] ||
  fail "login entry is [$run]"
# The publisher is the one the Debian packages name as their maintainer.
deb_publisher=$(sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\) <.*$/\1/p' \
  "$source_dir/packaging/CMakeLists.txt")
[ "$deb_publisher" = "Kestrun maintainers" ] ||
  fail "the Debian packages' maintainer is [$deb_publisher]"
for pair in "DisplayName=Kestrun" "DisplayVersion=$KESTRUN_VERSION" \
            "Publisher=$deb_publisher" \
            'UninstallString="C:\Program Files\Kestrun\uninstall.exe"' \
            'QuietUninstallString="C:\Program Files\Kestrun\uninstall.exe" /S' \
            'DisplayIcon="C:\Program Files\Kestrun\uninstall.exe",0' \
            'InstallLocation=C:\Program Files\Kestrun'; do
  name=${pair%%=*}
  want=${pair#*=}
  got=$(reg_value "$uninstall_key" "$name")
  [ "$got" = "$want" ] || fail "Add/Remove Programs $name is [$got], not [$want]"
done
# EstimatedSize: the folder's size in KB, as a DWORD.
size=$(reg_value "$uninstall_key" EstimatedSize)
folder_kb=$(du -sk "$folder" | cut -f 1)
case "$size" in
  0x*) size_kb=$((size)) ;;
  *) size_kb=-1 ;;
esac
[ "$size_kb" -gt 0 ] && [ "$size_kb" -le "$folder_kb" ] &&
  [ $((size_kb * 10)) -ge $((folder_kb * 9)) ] ||
  fail "Add/Remove Programs EstimatedSize is [$size], the folder holds ${folder_kb} KB"

# The Event Log source for kestrun.exe's events.
[ "$(reg_value "$event_source_key" EventMessageFile)" = 'C:\Program Files\Kestrun\kestrun.exe' ] ||
  fail "the Event Log source's EventMessageFile is [$(reg_value "$event_source_key" EventMessageFile)]"
wine reg query "$event_source_key" /v EventMessageFile 2>/dev/null | grep -q REG_EXPAND_SZ ||
  fail "the Event Log source's EventMessageFile is not REG_EXPAND_SZ"
[ "$(reg_value "$event_source_key" TypesSupported)" = 0x7 ] ||
  fail "the Event Log source's TypesSupported is [$(reg_value "$event_source_key" TypesSupported)], not 0x7"

# The Start-menu entries, for all users, in the folder Kestrun: each a link
# to its file in the installation folder.
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrun"
entry="$menu/Choose Kestrun sound bank.lnk"
for pair in "Choose Kestrun sound bank=kestrun-choose.exe" "Kestrun README=README.txt" \
            "Uninstall Kestrun=uninstall.exe"; do
  link="$menu/${pair%%=*}.lnk"
  if [ ! -f "$link" ]; then
    fail "after install, the Start-menu entry ${pair%%=*} is missing"
  elif ! LC_ALL=C grep -aq "Program Files.Kestrun.${pair#*=}" "$link"; then
    fail "the Start-menu entry ${pair%%=*} does not lead to ${pair#*=}"
  fi
done
[ "$(ls "$menu" | wc -l)" -eq 3 ] || fail "the Start-menu folder holds: $(ls "$menu")"
[ "$(reg_value "$product_key" "Start Menu Folder")" = Kestrun ] ||
  fail "the Start-menu folder is not kept for the uninstaller"

# A file of the user's in the installation folder.
echo "my notes" > "$folder/notes.txt"

# The uninstaller copies itself away and returns before it is done: wait
# for its work to show.
wine "$folder/uninstall.exe" /S
for _ in $(seq 1 150); do
  [ ! -e "$folder/kestrun.exe" ] && [ ! -e "$folder/uninstall.exe" ] &&
    [ -z "$(reg_value "$uninstall_key" DisplayName)" ] && break
  sleep 0.2
done
for file in $installed_files; do
  [ ! -e "$folder/$file" ] || fail "after uninstall, $file is still there"
done
[ ! -e "$folder/docs" ] || fail "after uninstall, docs/ is still there"
[ ! -e "$entry" ] || fail "after uninstall, the Start-menu entry is still there"
[ ! -e "$menu" ] || fail "after uninstall, its Start-menu folder is still there"
if wine reg query "$event_source_key" >/dev/null 2>&1; then
  fail "the Event Log source is still there"
fi
if wine reg query "$product_key" >/dev/null 2>&1; then
  fail "the installer's own key is still there"
fi
[ -f "$folder/notes.txt" ] || fail "the uninstaller removed a file it did not install"
[ -z "$(reg_value "$run_key" Kestrun)" ] || fail "the login entry is still there"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
  fail "the Add/Remove Programs entry is still there"
fi
[ "$(reg_value "$driver_key" Sound)" = 'C:\banks\kept.bnk' ] ||
  fail "the driver's Sound value did not survive the uninstall"

rm -rf "$folder"
wine reg delete "$driver_key" /v Sound /f >/dev/null 2>&1 || true
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installer: install and uninstall checked"
