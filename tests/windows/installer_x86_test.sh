#!/bin/sh
# kestrun-setup-x86.exe, which cannot run here (no 32-bit Wine), checked by
# its file and its contents: it is a 32-bit NSIS installer, and 7z (which
# reads NSIS installers) finds in it exactly the files it installs, the
# 32-bit programs byte for byte those of the 32-bit build and the
# documentation that of the tree. The script it is made from, read for
# ARCH=x86 as makensis reads it, installs into the 32-bit Program Files
# and registry view, sends a 64-bit Windows to kestrun-setup-x64.exe, shows
# the Modern UI's pages in order and registers the Event Log source (both
# widths' installers run the same lines, which the 64-bit one's test
# checks under Wine).
#
#   tests/windows/installer_x86_test.sh SETUP_EXE BIN32 SOURCE_DIR SCRATCH
#
# BIN32 holds the 32-bit build's kestrun.exe, kestrun-card.exe and
# kestrun-bank.exe; SCRATCH is made anew.
set -eu

if [ $# -ne 4 ]; then
  echo "usage: $0 SETUP_EXE BIN32 SOURCE_DIR SCRATCH" >&2
  exit 2
fi
setup=$1
bin32=$2
source_dir=$3
scratch=$4
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

[ -f "$setup" ] || { echo "no $setup (make windows builds it)" >&2; exit 1; }
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")
rm -rf "$scratch"
mkdir -p "$scratch/files"

kind=$(file -b "$setup")
echo "$kind" | grep -qE '^PE32 executable .*Intel 80386' ||
  fail "the installer is [$kind], not PE32 Intel 80386"
echo "$kind" | grep -q 'Nullsoft Installer' ||
  fail "the installer is [$kind], not an NSIS installer"

7z l "$setup" >"$scratch/list" 2>&1 ||
  { cat "$scratch/list" >&2; echo "7z cannot list $setup" >&2; exit 1; }
grep -qx 'Type = Nsis' "$scratch/list" || fail "7z does not read it as NSIS"
grep -qx 'SubType = NSIS-3 Unicode' "$scratch/list" ||
  fail "it is not a Unicode NSIS 3 installer"
(cd "$scratch/files" && 7z x -y "$setup" >"$scratch/extract" 2>&1) ||
  { cat "$scratch/extract" >&2; echo "7z cannot extract $setup" >&2; exit 1; }

# What it installs, and nothing else (NSIS's own plug-ins aside).
(cd "$scratch/files" && find . -type f ! -path './$PLUGINSDIR/*' | sed 's|^\./||' |
  sort) >"$scratch/installed"
printf '%s\n' LICENSE.txt README.txt docs/card-image.md docs/configuration.md \
  docs/reliability.md kestrun-bank.exe kestrun-card.exe kestrun-choose.exe \
  kestrun.exe uninstall.exe | sort >"$scratch/expected"
cmp -s "$scratch/installed" "$scratch/expected" ||
  { diff "$scratch/expected" "$scratch/installed" >&2
    fail "the installer's files are not the ones it should install"; }

for program in kestrun.exe kestrun-card.exe kestrun-bank.exe kestrun-choose.exe; do
  [ -f "$bin32/$program" ] || { fail "no $bin32/$program"; continue; }
  cmp -s "$scratch/files/$program" "$bin32/$program" ||
    fail "its $program is not the 32-bit build's"
  program_kind=$(file -b "$scratch/files/$program")
  echo "$program_kind" | grep -qE '^PE32 executable .*Intel 80386' ||
    fail "its $program is [$program_kind]"
done
cmp -s "$scratch/files/README.txt" "$source_dir/packaging/windows/README.txt" ||
  fail "its README.txt is not the Windows README"
sed 's/$/\r/' "$source_dir/LICENSE" | cmp -s - "$scratch/files/LICENSE.txt" ||
  fail "its LICENSE.txt is not LICENSE with CRLF line ends"
for document in configuration.md card-image.md reliability.md; do
  cmp -s "$scratch/files/docs/$document" "$source_dir/docs/$document" ||
    fail "its docs/$document is not the tree's"
done

# The script as the 32-bit installer was made from it.
makensis -DARCH=x86 -DVERSION=0 -DBIN_DIR="$bin32" -DSOURCE_DIR="$source_dir" \
  -DLICENSE_FILE="$source_dir/LICENSE" \
  -DOUT_FILE="$scratch/unused.exe" -SAFEPPO \
  "$source_dir/packaging/windows/kestrun.nsi" >"$scratch/script" 2>&1 ||
  { cat "$scratch/script" >&2; echo "makensis cannot read the script" >&2; exit 1; }
sed 's/^[[:space:]]*//' "$scratch/script" >"$scratch/lines"
for line in 'Target x86-unicode' 'InstallDir "$PROGRAMFILES\Kestrun"' \
            'SetRegView 32' 'StrCpy $INSTDIR "$PROGRAMFILES\Kestrun"' \
            'WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Run" "Kestrun" '"'"'"$INSTDIR\kestrun.exe"'"'"''; do
  grep -qxF "$line" "$scratch/lines" || fail "the x86 script lacks: $line"
done
for text in 'SetRegView 64' 'PROGRAMFILES64' 'amd64'; do
  ! grep -qF "$text" "$scratch/lines" || fail "the x86 script has $text"
done
grep -q '^MessageBox .*64-bit.*kestrun-setup-x64\.exe' "$scratch/lines" ||
  fail "the x86 installer does not send a 64-bit Windows to kestrun-setup-x64.exe"
grep -q '^MessageBox .*Windows XP with Service Pack 3' "$scratch/lines" ||
  fail "the x86 installer does not refuse a Windows older than XP SP3"
# The Modern UI's pages, in this order.
pages=$(sed -n 's/^PageCallbacks mui\.\([A-Za-z]*\).*/\1/p' "$scratch/lines" | tr '\n' ' ')
[ "$pages" = "WelcomePre LicensePre DirectoryPre StartmenuPre InstFilesPre FinishPage " ] ||
  fail "the x86 installer's pages are [$pages], not welcome, licence, folder, Start-menu folder, install, finish"
for line in 'WriteRegExpandStr HKLM "SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrun" "EventMessageFile" "$INSTDIR\kestrun.exe"' \
            'WriteRegDWORD HKLM "SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrun" "TypesSupported" 7' \
            'DeleteRegKey HKLM "SYSTEM\CurrentControlSet\Services\EventLog\Application\Kestrun"'; do
  grep -qxF "$line" "$scratch/lines" || fail "the x86 script lacks: $line"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installer x86: PE32, the 32-bit programs, 32-bit Program Files and registry"
