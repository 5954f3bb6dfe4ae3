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
# the same check that, on the full root, shows the module was found. Then
# the maintainer scripts on the unpacked root (DPKG_ROOT): postinst shares
# the folders with the group audio and makes the factory card and its
# configuration, and never touches one that is there; a user of the group,
# not root, loads, unloads and chooses banks with no note; postrm purge takes
# away what postinst made and leaves a card a user made.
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
# lintian's status is not 0 when it finds an error or a warning; the E: and
# W: lines say which. Of the I: lines, the hardening ones count as faults
# too: the programs are built with dpkg-buildflags' hardening.
lintian_status=0
lintian --fail-on error,warning --display-info "$main_deb" "$qt_deb" \
  >"$scratch/lintian" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$scratch/lintian" || true
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' "$scratch/lintian"; then
  fail "lintian reports errors or warnings (status $lintian_status)"
fi
if grep -q '^I: .* hardening-' "$scratch/lintian"; then
  fail "lintian finds programs built without hardening"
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

step "maintainer scripts"
# kestrun's own postinst and postrm, as the tree has them; kestrun-qt has
# none (a module loaded by its path needs no ldconfig).
control_file() {
  dpkg-deb --ctrl-tarfile "$1" | tar -xOf - "./$2" 2>/dev/null
}
for script in postinst postrm; do
  control_file "$main_deb" "$script" | cmp -s - "$source_dir/packaging/debian/$script" ||
    fail "kestrun's $script is not packaging/debian/$script"
done
qt_scripts=$(dpkg-deb --ctrl-tarfile "$qt_deb" | tar -tf - |
  grep -E '/(preinst|postinst|prerm|postrm|triggers)$' || true)
[ -z "$qt_scripts" ] || fail "kestrun-qt has maintainer scripts: $qt_scripts"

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
-rw-r--r-- root/root /usr/share/lintian/overrides/kestrun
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

step "the installation's set-up (postinst configure) on the unpacked root"
# The maintainer scripts run on the unpacked tree as dpkg runs them for an
# installation into another root: DPKG_ROOT names it, and kestrun-card is
# the tree's own.
unset KESTRUN_DEVICES KESTRUN_REGISTRY
maintainer_script() {
  env DPKG_ROOT="$root" PATH="$bin:$PATH" sh "$source_dir/packaging/debian/$1" "${@:2}"
}
devices="$root/var/lib/kestrun/devices"
registry="$root/etc/kestrun/registry.reg"
group=audio
group_id=$(getent group "$group" | cut -d: -f3)
[ -n "$group_id" ] || fail "this system has no group $group"
# MODE OWNER:GROUP of PATH.
mode_of() { stat -c '%a %U:%G' "$1"; }
expect_mode() {
  [ "$(mode_of "$1")" = "$2" ] || fail "$3: ${1#"$root"} is $(mode_of "$1"), not $2"
}
maintainer_script postinst configure >"$scratch/out" 2>&1 ||
  { cat "$scratch/out" >&2; fail "postinst configure failed"; }
[ ! -s "$scratch/out" ] || fail "postinst configure said: $(cat "$scratch/out")"
expect_mode "$devices" "2775 root:$group" "after postinst"
expect_mode "$root/etc/kestrun" "2775 root:$group" "after postinst"
expect_mode "$devices/$card" "664 root:$group" "after postinst"
expect_mode "$registry" "664 root:$group" "after postinst"
[ "$(ls -A "$devices")" = "$card" ] || fail "after postinst, the devices folder holds: $(ls -A "$devices")"
[ "$(ls -A "$root/etc/kestrun")" = registry.reg ] ||
  fail "after postinst, /etc/kestrun holds: $(ls -A "$root/etc/kestrun")"
expected_registry='Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Korel40\Parameters\Device0\Devices]
"Korel40-0"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex]
"Sound"="ROM"'
[ "$(cat "$registry")" = "$expected_registry" ] ||
  fail "postinst's configuration is not the factory one: $(cat "$registry")"
"$bin/kestrun-card" verify "$card" --devices "$devices" >"$scratch/verify" 2>&1 ||
  { cat "$scratch/verify" >&2; fail "postinst's card is not a consistent factory card"; }
"$bin/kestrun-card" init "$card" --devices "$scratch" >/dev/null
cmp -s "$devices/$card" "$scratch/$card" || fail "postinst's card is not the factory card"
rm -f "$scratch/$card"

# A configuration that is there is the administrator's: a second configure
# (an upgrade) changes nothing, not even after the card went away.
printf 'REGEDIT4\n; my own\n' >"$registry"
chmod 640 "$registry"
rm "$devices/$card"
maintainer_script postinst configure 2>&1 || fail "postinst configure failed the second time"
[ "$(cat "$registry")" = "$(printf 'REGEDIT4\n; my own')" ] ||
  fail "postinst changed a configuration that was there"
expect_mode "$registry" "640 root:$group" "after a second postinst"
[ ! -e "$devices/$card" ] || fail "postinst made a card while a configuration was there"
rm "$registry"
maintainer_script postinst configure 2>&1 || fail "postinst configure failed the third time"
[ "$(cat "$registry")" = "$expected_registry" ] ||
  fail "postinst did not write the configuration when there was none"

step "a member of the group $group, not root: loads, unloads and chooses banks"
# A user whose only group is audio uses the card, the configuration and the
# commit journal that root's installation made; no note. (Two members, one
# after the other, are the fresh installation's test: they must be members
# in the system's group database, packaging/test_fresh_install.sh.)
chmod 755 "$scratch"
shared_bank="$scratch/shared.bnk"
other_bank="$scratch/other.bnk"
"$bin/kestrun-bank" synth -o "$shared_bank" --samples 1M --params 0x20000 >/dev/null
"$bin/kestrun-bank" synth -o "$other_bank" --seed 7 --samples 1M --params 0x20000 >/dev/null
chmod 644 "$shared_bank" "$other_bank"
member=65534
# as_member STATUS COMMAND...: COMMAND as the member ends with STATUS, and
# writes nothing on standard error but, for kestrun's status 3, its one note
# that the bank is already on the card.
already_loaded="kestrun: note: a bank is already on the card, nothing was loaded; 'kestrun-card unload $card' removes it"
as_member() {
  local want=$1 status=0 said=""
  shift
  env -i PATH="$bin:/usr/bin:/bin" HOME=/nonexistent \
    KESTRUN_DEVICES="$devices" KESTRUN_REGISTRY="$registry" KESTRUN_UI=text \
    setpriv --reuid="$member" --regid="$group_id" --clear-groups -- "$@" \
    </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$want" -ne 3 ] || said=$already_loaded
  if [ "$status" -ne "$want" ] || [ "$(cat "$scratch/err")" != "$said" ]; then
    cat "$scratch/out" "$scratch/err" >&2
    fail "as user $member of $group: $* ended with status $status (not $want), saying the above"
  fi
}
as_member 0 kestrun                                  # ROM
as_member 0 kestrun-bank use "$shared_bank" --now
"$bin/kestrun-card" verify "$card" --devices "$devices" --bank "$shared_bank" >/dev/null ||
  fail "after use --now by a member, the card does not hold the bank"
grep -qxF "\"Sound\"=\"$shared_bank\"" "$registry" ||
  fail "use by a member did not name the bank in the configuration: $(cat "$registry")"
expect_mode "$registry" "664 $(id -nu "$member"):$group" "after use by a member"
as_member 3 kestrun                                  # already on the card
as_member 0 kestrun-card unload "$card"
as_member 0 kestrun
"$bin/kestrun-card" verify "$card" --devices "$devices" --bank "$shared_bank" >/dev/null ||
  fail "after a member's unload and load, the card does not hold the bank"
as_member 0 kestrun-bank use "$other_bank" --now
"$bin/kestrun-card" verify "$card" --devices "$devices" --bank "$other_bank" >/dev/null ||
  fail "after the member's second choice, the card does not hold that bank"
expect_mode "$devices/$card" "664 root:$group" "after the member's loads"
# The journal's folder is the devices folder's group's, for every member.
expect_mode "$devices/.journal" "2775 $(id -nu "$member"):$group" "after the member's loads"

step "purge (postrm purge) on the unpacked root"
"$bin/kestrun-card" init Mine --devices "$devices" >/dev/null
maintainer_script postrm remove || fail "postrm remove failed"
[ -e "$registry" ] && [ -e "$devices/$card" ] || fail "postrm remove took the configuration or the card"
maintainer_script postrm purge || fail "postrm purge failed"
[ ! -e "$registry" ] || fail "after purge, the configuration is still there"
[ ! -e "$devices/$card" ] || fail "after purge, the factory card is still there"
[ ! -e "$root/etc/kestrun" ] || fail "after purge, /etc/kestrun is still there"
[ -f "$devices/Mine" ] || fail "purge removed a card a user made"
[ "$(ls -A "$devices")" = Mine ] || fail "after purge, the devices folder holds: $(ls -A "$devices")"
rm "$devices/Mine"
maintainer_script postrm purge || fail "postrm purge failed the second time"
[ ! -e "$root/var/lib/kestrun" ] || fail "after purge, the empty /var/lib/kestrun is still there"

step "passed"
