#!/usr/bin/env bash
# The Debian packages as a user gets them:
#   packaging/test_package.sh PACKAGE_DIR VERSION
# checks kestrun_VERSION_ARCH.deb and kestrun-qt_VERSION_ARCH.deb in
# PACKAGE_DIR (as `make package` makes them): lintian finds no error; the
# fields, the Depends (no Qt for kestrun; Qt's and kestrun's for kestrun-qt),
# the conffiles and the files each package holds, with their modes; then
# unpacks them into a scratch root and loads a bank with the programs
# installed there: an emulated card made by the installed kestrun-card, a
# bank from the installed kestrun-bank, a configuration naming both, a load
# by the installed kestrun on the terminal and one in its Qt window (on Qt's
# offscreen platform), each verified word for word with
# `kestrun-card verify --bank`. kestrun unpacked without kestrun-qt, asked
# for the window, must say that the module cannot be loaded and still load:
# the same check that, on the full root, shows the module was found.
# Ends with status 0 when all holds, else 1 after naming the first fault.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PACKAGE_DIR VERSION" >&2
  exit 2
fi
package_dir=$1
version=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
arch=$(dpkg --print-architecture)
main_deb="$package_dir/kestrun_${version}_${arch}.deb"
qt_deb="$package_dir/kestrun-qt_${version}_${arch}.deb"

fail() {
  echo "test-package: FAILED: $*" >&2
  exit 1
}
step() { echo "test-package: $*"; }

scratch=$(mktemp -d /tmp/kestrun-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

for deb in "$main_deb" "$qt_deb"; do
  [ -f "$deb" ] || fail "$deb is not there"
done

step "lintian"
# lintian's status is not 0 when it finds an error; the E: lines say which.
lintian_status=0
lintian --fail-on error "$main_deb" "$qt_deb" >"$scratch/lintian" 2>&1 ||
  lintian_status=$?
cat "$scratch/lintian"
if [ "$lintian_status" -ne 0 ] || grep -q '^E: ' "$scratch/lintian"; then
  fail "lintian reports errors (status $lintian_status)"
fi

step "control fields"
# expect_field DEB FIELD VALUE
expect_field() {
  local value
  value=$(dpkg-deb --field "$1" "$2")
  [ "$value" = "$3" ] || fail "$(basename "$1"): $2 is '$value', not '$3'"
}
for deb in "$main_deb" "$qt_deb"; do
  expect_field "$deb" Version "$version"
  expect_field "$deb" Architecture "$arch"
done
expect_field "$main_deb" Package kestrun
expect_field "$qt_deb" Package kestrun-qt

main_depends=$(dpkg-deb --field "$main_deb" Depends)
qt_depends=$(dpkg-deb --field "$qt_deb" Depends)
# has_depend DEPENDS PACKAGE: PACKAGE is one of the alternatives of DEPENDS.
has_depend() {
  tr ',|' '\n\n' <<<"$1" | sed -e 's/^ *//' -e 's/[ (].*//' | grep -qx -- "$2"
}
has_depend "$main_depends" libc6 || fail "kestrun does not depend on libc6: $main_depends"
has_depend "$main_depends" libstdc++6 ||
  fail "kestrun does not depend on libstdc++6: $main_depends"
if grep -qi 'qt' <<<"$main_depends"; then
  fail "kestrun depends on Qt: $main_depends"
fi
tr ',' '\n' <<<"$qt_depends" | sed 's/^ *//' | grep -qxF "kestrun (= $version)" ||
  fail "kestrun-qt does not depend on kestrun (= $version): $qt_depends"
for library in libqt6widgets6 libqt6gui6 libqt6core6; do
  has_depend "$qt_depends" "$library" ||
    fail "kestrun-qt does not depend on $library: $qt_depends"
done

step "conffiles"
conffiles() {
  dpkg-deb --ctrl-tarfile "$1" | tar -xOf - ./conffiles 2>/dev/null || true
}
[ "$(conffiles "$main_deb")" = "/etc/xdg/autostart/kestrun.desktop" ] ||
  fail "kestrun's conffiles are not the autostart entry alone: $(conffiles "$main_deb")"
[ -z "$(conffiles "$qt_deb")" ] || fail "kestrun-qt has conffiles: $(conffiles "$qt_deb")"

step "contents"
# MODE OWNER PATH of every entry, directories ending in /.
contents() {
  dpkg-deb --contents "$1" | awk '{ print $1, $2, $6 }' | sed 's| \./| /|' | sort
}
# Every folder is root's and drwxr-xr-x; the files are exactly these.
check_contents() {
  local deb=$1 expected=$2 actual
  actual=$(contents "$deb")
  local bad_dirs
  bad_dirs=$(grep '/$' <<<"$actual" | grep -v '^drwxr-xr-x root/root ' || true)
  [ -z "$bad_dirs" ] || fail "$(basename "$deb"): folders with other modes: $bad_dirs"
  diff -u <(sort <<<"$expected") <(grep -v '/$' <<<"$actual") ||
    fail "$(basename "$deb") does not hold the files it should"
}
check_contents "$main_deb" "\
-rw-r--r-- root/root /etc/xdg/autostart/kestrun.desktop
-rwxr-xr-x root/root /usr/bin/kestrun
-rwxr-xr-x root/root /usr/bin/kestrun-bank
-rwxr-xr-x root/root /usr/bin/kestrun-card
-rw-r--r-- root/root /usr/share/bash-completion/completions/kestrun
-rw-r--r-- root/root /usr/share/bash-completion/completions/kestrun-bank
-rw-r--r-- root/root /usr/share/bash-completion/completions/kestrun-card
-rw-r--r-- root/root /usr/share/doc/kestrun/card-image.md
-rw-r--r-- root/root /usr/share/doc/kestrun/changelog.gz
-rw-r--r-- root/root /usr/share/doc/kestrun/copyright
-rw-r--r-- root/root /usr/share/man/man1/kestrun-bank.1.gz
-rw-r--r-- root/root /usr/share/man/man1/kestrun-card.1.gz
-rw-r--r-- root/root /usr/share/man/man1/kestrun.1.gz"
check_contents "$qt_deb" "\
-rw-r--r-- root/root /usr/lib/kestrun/libkestrun_ui_qt.so
-rw-r--r-- root/root /usr/share/doc/kestrun-qt/changelog.gz
-rw-r--r-- root/root /usr/share/doc/kestrun-qt/copyright"
for dir in /etc/kestrun/ /var/lib/kestrun/devices/; do
  contents "$main_deb" | grep -qxF "drwxr-xr-x root/root $dir" ||
    fail "kestrun does not hold the folder $dir"
done

step "unpacking into $scratch"
root="$scratch/root"              # kestrun and kestrun-qt
headless="$scratch/headless-root" # kestrun alone
dpkg-deb --extract "$main_deb" "$root"
dpkg-deb --extract "$qt_deb" "$root"
dpkg-deb --extract "$main_deb" "$headless"

cmp "$root/etc/xdg/autostart/kestrun.desktop" "$source_dir/packaging/kestrun.desktop" ||
  fail "the packaged autostart entry is not packaging/kestrun.desktop"
# The pages as the build fills them in: the version and date in the first
# line, the rest docs/PAGE.1 as it stands.
for page in kestrun kestrun-card kestrun-bank; do
  packaged=$(zcat "$root/usr/share/man/man1/$page.1.gz")
  head -n 1 <<<"$packaged" |
    grep -Eq "^\.TH [A-Z-]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Kestrun $version\" " ||
    fail "the packaged manual page $page.1 has another version or no date: $(head -n 1 <<<"$packaged")"
  tail -n +2 <<<"$packaged" | cmp - <(tail -n +2 "$source_dir/docs/$page.1") ||
    fail "the packaged manual page $page.1 is not docs/$page.1"
done
cmp "$root/usr/share/doc/kestrun/card-image.md" "$source_dir/docs/card-image.md" ||
  fail "the packaged card-image.md is not docs/card-image.md"
for completion in kestrun kestrun-card kestrun-bank; do
  cmp "$root/usr/share/bash-completion/completions/$completion" \
    "$source_dir/packaging/bash-completion/$completion" ||
    fail "the packaged completion $completion is not packaging/bash-completion/$completion"
done
for package in kestrun kestrun-qt; do
  first=$(zcat "$root/usr/share/doc/$package/changelog.gz" | head -n 1)
  [[ "$first" == "kestrun ($version) "* ]] ||
    fail "$package's changelog starts at another version: $first"
done
[ "$("$root/usr/bin/kestrun" --version)" = "kestrun $version" ] ||
  fail "the packaged kestrun is not version $version"
if readelf -d "$root/usr/bin/kestrun" | grep NEEDED | grep -qi qt; then
  fail "the packaged kestrun links Qt"
fi
if ldd "$root/usr/lib/kestrun/libkestrun_ui_qt.so" | grep -q 'not found'; then
  fail "the packaged Qt module needs libraries this machine lacks"
fi

step "loading a bank with the unpacked programs"
bin="$root/usr/bin"
export KESTRUN_DEVICES="$scratch/devices"
export KESTRUN_REGISTRY="$scratch/registry.reg"
mkdir -m 700 "$scratch/runtime" "$KESTRUN_DEVICES"
card=Korel40-0
bank="$scratch/test.bnk"
"$bin/kestrun-card" init "$card" >/dev/null || fail "kestrun-card init failed"
"$bin/kestrun-bank" synth -o "$bank" --samples 2M --params 0x30000 ||
  fail "kestrun-bank synth failed"
{
  cat <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0\Devices]
"Korel40-0"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex]
REG
  printf '"Sound"="%s"\n' "$(printf '%s' "$bank" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g')"
} >"$KESTRUN_REGISTRY"

# load LABEL PROGRAM [VAR=VALUE...]: PROGRAM loads the bank onto the fresh
# card and ends with 0; the card then holds the bank, word for word. What it
# wrote on standard error is left in $scratch/err.
load() {
  local label=$1 program=$2 status=0
  shift 2
  env "$@" "$program" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$scratch/out" "$scratch/err" >&2
    fail "$label: kestrun ended with status $status"
  fi
  "$bin/kestrun-card" verify "$card" --bank "$bank" >"$scratch/verify" 2>&1 || {
    cat "$scratch/verify" >&2
    fail "$label: kestrun-card verify --bank finds the card wrong"
  }
  "$bin/kestrun-card" unload "$card" >/dev/null || fail "$label: kestrun-card unload failed"
}
qt_environment=(KESTRUN_UI=qt QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime")

load "on the terminal" "$bin/kestrun" KESTRUN_UI=text
[ ! -s "$scratch/err" ] || fail "on the terminal: kestrun said: $(cat "$scratch/err")"

load "in the Qt window" "$bin/kestrun" "${qt_environment[@]}"
[ ! -s "$scratch/err" ] ||
  fail "in the Qt window: kestrun said (is the module where it looks?): $(cat "$scratch/err")"

load "without kestrun-qt" "$headless/usr/bin/kestrun" "${qt_environment[@]}"
grep -q '^kestrun: note: the Qt window module cannot be loaded: ' "$scratch/err" ||
  fail "without kestrun-qt: kestrun did not say that the module cannot be loaded: $(cat "$scratch/err")"

step "passed"
