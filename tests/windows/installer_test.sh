#!/bin/sh
# kestrun-setup-x64.exe under Wine, silently: after `/S` the programs, the
# documentation, the login entry and the Add/Remove Programs entry are there;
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
  docs/configuration.md docs/card-image.md docs/reliability.md uninstall.exe"

# What was there before stays: the driver's bank setting.
wine reg add "$driver_key" /v Sound /t REG_SZ /d 'C:\banks\kept.bnk' /f >/dev/null

rm -rf "$folder"
wine "$setup" /S
for file in $installed_files; do
  [ -f "$folder/$file" ] || fail "after install, $file is missing"
done
cmp -s "$folder/kestrun.exe" "$(dirname "$setup")/bin/kestrun.exe" ||
  fail "the installed kestrun.exe is not the one built"

run=$(reg_value "$run_key" Kestrun)
[ "$run" = '"C:\Program Files\Kestrun\kestrun.exe"' ] ||
  fail "login entry is [$run]"
for pair in "DisplayName=Kestrun" "DisplayVersion=$KESTRUN_VERSION" \
            "Publisher=The Kestrun developers" \
            'UninstallString="C:\Program Files\Kestrun\uninstall.exe"'; do
  name=${pair%%=*}
  want=${pair#*=}
  got=$(reg_value "$uninstall_key" "$name")
  [ "$got" = "$want" ] || fail "Add/Remove Programs $name is [$got], not [$want]"
done

# The Start-menu entry of the chooser, for all users.
entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kestrun/Choose Kestrun sound bank.lnk"
[ -f "$entry" ] || fail "after install, the Start-menu entry is missing"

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
[ ! -e "$(dirname "$entry")" ] || fail "after uninstall, its Start-menu folder is still there"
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
