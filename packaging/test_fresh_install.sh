#!/usr/bin/env bash
# The README followed on a fresh Debian 12, as a new user follows it:
#   packaging/test_fresh_install.sh FRESH_DIR
# makes (or takes from FRESH_DIR) a minimal Debian 12 tree with mmdebstrap,
# from this machine's apt sources, lays a fresh copy of it in
# FRESH_DIR/root with the source tree (the files git tracks, as they are in
# the work tree) in /root/kestrun, and runs there, as root, the README's
# commands in order, each as the README writes it (the script checks that
# the README holds it, word for word), each checked for the result the
# README gives: `make demo` from nothing but make and git, the demo's runs,
# the tools, `make package` and the packages installed with apt, `make
# install` and `make uninstall`; then, as the user ann in the group audio
# and not root, kestrun, choosing, loading and unloading banks with no note,
# and a second member, bob, doing the same on the card, the configuration
# and the commit journal ann used; then the purge, after which only what
# Debian policy leaves stays.
#
# The minimal tree is kept as FRESH_DIR/base-HASH.tar, HASH of what makes it
# (suite, variant, sources), and the packages apt fetched in
# FRESH_DIR/apt-archives, so that a second run downloads nothing again. The
# runs inside use JOBS (default 3) cores. Needs root (chroot, mounts).
# Ends with status 0 when every step held, else 1 after naming the first
# that did not.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 FRESH_DIR" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (chroot)" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
fresh=$(cd "$1" && pwd)
readme="$source_dir/README.md"
jobs=${JOBS:-3}
suite=bookworm
variant=minbase

fail() {
  echo "test-fresh-install: FAILED: $*" >&2
  exit 1
}
step() { echo "test-fresh-install: $*"; }

# This machine's apt sources, the one place its packages come from.
sources=""
for candidate in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  if [ -s "$candidate" ]; then
    sources=$candidate
    break
  fi
done
[ -n "$sources" ] || fail "no apt sources on this machine"

key=$( { echo "$suite $variant"; cat "$sources"; } | sha256sum | cut -c1-16)
base="$fresh/base-$key.tar"
if [ ! -s "$base" ]; then
  step "making a minimal Debian $suite tree ($base)"
  rm -rf "$fresh"/base-*.tar
  # (mmdebstrap makes a tarball of a name ending in .tar.)
  mmdebstrap --quiet --variant="$variant" --mode=root "$suite" "$fresh/part.tar" "$sources" ||
    fail "mmdebstrap failed"
  mv "$fresh/part.tar" "$base"
fi

root="$fresh/root"
step "laying a fresh tree in $root"
rm -rf "$root"
mkdir -p "$root" "$fresh/apt-archives/partial"
tar -xf "$base" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/root/kestrun"
(cd "$source_dir" && git ls-files -z | tar --null -T - -cf -) |
  tar -xf - -C "$root/root/kestrun"

log="$fresh/log"
: >"$log"
# in_root USER COMMAND: COMMAND in a shell in the tree as USER, from the
# source tree (root) or the home folder (another user), with a login's
# environment; its standard output in $fresh/out, its standard error in
# $fresh/err (both also in the log), its status in $status.
# The tree's mounts (/dev, /proc and the packages' cache) live in a mount
# namespace of its own and end with the command.
in_root() {
  local user=$1 command=$2 folder=/root/kestrun
  [ "$user" = root ] || folder="/home/$user"
  status=0
  echo "+ ($user) $command" >>"$log"
  unshare --mount --fork -- sh -c '
    root=$1; archives=$2; user=$3; folder=$4; command=$5; jobs=$6
    mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
    mount --bind "$archives" "$root/var/cache/apt/archives" || exit 125
    exec chroot "$root" /usr/sbin/runuser -u "$user" -- env -i \
      HOME="$(chroot "$root" getent passwd "$user" | cut -d: -f6)" USER="$user" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 JOBS="$jobs" DEBIAN_FRONTEND=noninteractive \
      sh -c "cd \"$folder\" && $command" 
  ' sh "$root" "$fresh/apt-archives" "$user" "$folder" "$command" "$jobs" \
    </dev/null >"$fresh/out" 2>"$fresh/err" || status=$?
  cat "$fresh/out" "$fresh/err" >>"$log"
  echo "+ status $status" >>"$log"
}

# in_readme LINE: LINE is a line of one of the README's command blocks,
# exactly as written there.
in_readme() {
  grep -qxF "    $1" "$readme" || grep -qxF "       $1" "$readme" ||
    fail "the README has no command line '$1'"
}
# readme USER WANT COMMAND: COMMAND, a README line (in_readme), run as USER
# after the lines of $exports (the README's exports before it, which a shell
# of the reader's would still have), ends with status WANT.
exports=""
readme() {
  local user=$1 want=$2 command=$3
  in_readme "$command"
  step "($user) $command"
  in_root "$user" "${exports:+$exports; }$command"
  if [ "$status" -ne "$want" ]; then
    tail -n 40 "$fresh/out" "$fresh/err" >&2
    fail "'$command' ended with status $status, not $want (all of it in $log)"
  fi
}
# shows TEXT: the last command's output holds the line TEXT.
shows() {
  grep -qxF -- "$1" "$fresh/out" || { cat "$fresh/out" >&2; fail "it did not show '$1'"; }
}
# quiet: the last command wrote nothing on standard error: no note, no
# message (what it did, on standard output, is its answer).
quiet() {
  [ ! -s "$fresh/err" ] || { cat "$fresh/err" >&2; fail "it wrote on standard error"; }
}
# member USER WANT COMMAND: COMMAND, as USER, ends with status WANT and,
# unless WANT is 3 (whose one note names the way out), writes nothing on
# standard error.
member() {
  in_root "$1" "$3"
  [ "$status" -eq "$2" ] ||
    { cat "$fresh/out" "$fresh/err" >&2; fail "as $1, '$3' ended with $status, not $2"; }
  [ "$2" -eq 3 ] || quiet
}
# holds USER TEST: the shell test TEST holds in the tree, as USER.
holds() {
  in_root "$1" "$2"
  [ "$status" -eq 0 ] || { cat "$fresh/out" "$fresh/err" >&2; fail "as $1, '$2' does not hold"; }
}

step "what a fresh Debian needs first"
holds root '! command -v make && ! command -v git && ! command -v sudo'
readme root 0 'apt-get update && apt-get install -y make git'
holds root 'command -v make && command -v git && ! command -v sudo'
readme root 0 'make demo'
shows "kestrun ended with status 0"

step "running kestrun"
readme root 3 'KESTRUN_REGISTRY=build/demo/registry.reg KESTRUN_DEVICES=build/demo/devices build/bin/kestrun'
exports='export KESTRUN_REGISTRY=build/demo/registry.reg KESTRUN_DEVICES=build/demo/devices'
in_readme "$exports"
readme root 0 'build/bin/kestrun; echo $?                # 3: the bank is already on the card'
shows 3
readme root 0 'build/bin/kestrun-card unload Korel40-0'
readme root 0 'build/bin/kestrun; echo $?                # 0: the bank is on the card again'
shows 0

step "the tools"
in_readme 'export KESTRUN_DEVICES=build/demo/devices'
exports="$exports; export KESTRUN_DEVICES=build/demo/devices"
readme root 0 'build/bin/kestrun-card verify Korel40-0 --bank build/demo/demo.bnk'
readme root 0 "build/bin/kestrun-card unload '\\\\.\\Korel40-0'"
readme root 0 'build/bin/kestrun-bank plan build/demo/demo.bnk --card Korel40-0'
exports=""

step "the Debian packages"
readme root 0 'make package                      # build-package/kestrun_1.0.0_amd64.deb and kestrun-qt_1.0.0_amd64.deb'
# As root, without sudo, as the README says.
install_line='sudo apt install ./build-package/kestrun_1.0.0_amd64.deb ./build-package/kestrun-qt_1.0.0_amd64.deb'
grep -qxF "    $install_line" "$readme" || fail "the README has no command line '$install_line'"
grep -qxF '(As root, without `sudo`.) `make package` builds the `build/` tree (as' "$readme" ||
  fail "the README no longer says to leave sudo out as root"
in_root root "${install_line#sudo }"
[ "$status" -eq 0 ] || { tail -n 30 "$fresh/out" "$fresh/err" >&2; fail "apt install of the packages failed"; }
holds root '[ "$(stat -c "%a %U:%G" /var/lib/kestrun/devices /etc/kestrun /var/lib/kestrun/devices/Korel40-0 /etc/kestrun/registry.reg | tr "\n" " ")" = "2775 root:audio 2775 root:audio 664 root:audio 664 root:audio " ]'
holds root 'grep -qx "\"Sound\"=\"ROM\"" /etc/kestrun/registry.reg'
holds root 'kestrun'
quiet

step "from the build tree"
readme root 0 'make install                      # into /usr/local (through sudo unless root)'
holds root '[ -x /usr/local/bin/kestrun ] && file /usr/local/bin/kestrun-card | grep -q ", stripped"'
holds root '[ "$(stat -c %s /usr/local/bin/kestrun-card)" -lt 4000000 ]'
readme root 0 'make uninstall                    # removes what the last make install installed'
holds root '[ ! -e /usr/local/bin/kestrun ] && [ ! -e /usr/local/bin/kestrun-card ] && [ ! -e /usr/local/lib/kestrun ]'
# What the package installed is still there.
holds root '[ -x /usr/bin/kestrun ] && [ -f /etc/xdg/autostart/kestrun.desktop ] && [ -f /etc/kestrun/registry.reg ]'

step "pointing it at a card: the user ann in the group audio"
holds root 'useradd --create-home --shell /bin/sh ann'
readme root 0 'usermod -a -G audio ann'
# "kestrun; echo $? gives 0", "kestrun-card show Korel40-0 shows the card".
member ann 0 'kestrun'
holds ann 'kestrun-card show Korel40-0 | grep -q "^Card Korel40-0 "'
readme ann 0 'kestrun-bank synth -o ~/strings.bnk'
readme ann 0 'kestrun-bank use ~/strings.bnk --now'
quiet
readme ann 0 'kestrun-card show Korel40-0'
holds ann 'kestrun-card verify Korel40-0 --bank ~/strings.bnk'
holds root 'grep -qx "\"Sound\"=\"/home/ann/strings.bnk\"" /etc/kestrun/registry.reg'
readme ann 0 'kestrun-bank synth -o ~/brass.bnk --seed 7'
readme ann 0 'kestrun-bank use ~/brass.bnk --now'
quiet
holds ann 'kestrun-card verify Korel40-0 --bank ~/brass.bnk'
member ann 3 'kestrun'                     # the bank is on the card
member ann 0 'kestrun-card unload Korel40-0'
member ann 0 'kestrun'
holds ann 'kestrun-card verify Korel40-0 --bank ~/brass.bnk'

step "a second member, bob, shares the card, the configuration and the journal with ann"
holds root 'useradd --create-home --shell /bin/sh bob && usermod -a -G audio bob'
member bob 3 'kestrun'                     # ann's bank is on the card
member bob 0 'kestrun-card unload Korel40-0'
holds bob 'kestrun-bank synth -o ~/bob.bnk --seed 3 >/dev/null'
member bob 0 'kestrun-bank use ~/bob.bnk --now'
holds bob 'kestrun-card verify Korel40-0 --bank ~/bob.bnk'
member ann 0 'kestrun-bank use ~/strings.bnk --now'
holds ann 'kestrun-card verify Korel40-0 --bank ~/strings.bnk'
holds root '[ "$(stat -c "%a %G" /var/lib/kestrun/devices/.journal /etc/kestrun/registry.reg | tr "\n" " ")" = "2775 audio 664 audio " ]'

step "remove, then purge"
holds root 'kestrun-card init Mine >/dev/null'
in_readme 'sudo apt remove kestrun kestrun-qt'
# (-y: the reader answers apt's question; here nobody can.)
in_root root 'apt remove -y kestrun kestrun-qt'
[ "$status" -eq 0 ] || fail "apt remove failed"
holds root '[ -f /etc/kestrun/registry.reg ] && [ -f /var/lib/kestrun/devices/Korel40-0 ] && [ ! -e /usr/bin/kestrun ]'
# kestrun-qt has nothing left to purge after its removal: the README says
# to purge kestrun then.
in_readme 'sudo apt purge kestrun'
in_root root 'apt purge -y kestrun'
[ "$status" -eq 0 ] || fail "apt purge failed"
holds root '[ ! -e /etc/kestrun ] && [ ! -e /var/lib/kestrun/devices/Korel40-0 ] && [ ! -e /var/lib/kestrun/devices/.journal ] && [ ! -e /etc/xdg/autostart/kestrun.desktop ]'
# A card a user made is the user's: it stays, with its folder.
holds root '[ "$(ls -A /var/lib/kestrun/devices)" = Mine ]'
holds root '! dpkg-query -W kestrun kestrun-qt 2>/dev/null | grep -q .'

step "passed (the whole run in $log)"
