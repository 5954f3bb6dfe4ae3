#!/bin/sh
# The Windows tools against the Linux tools: for the same files,
# kestrun-card.exe (init, show, verify) and kestrun-bank.exe (check, plan)
# under Wine print what kestrun-card and kestrun-bank print on Linux and end
# with the same status, and a card image made on either system is the same
# bytes and reads the same on the other.
#
#   tests/windows/tool_parity.sh LINUX_BIN WINDOWS_BIN
#
# Runs inside tests/windows/wine-session.sh (WINEPREFIX set, a Wine server
# kept). Outputs are compared after two normalisations only: line ends
# (CR LF to LF) and the Windows spelling of paths ('\' to '/'). Every
# command runs in one scratch folder with relative paths, so that the
# paths in the output are the same on both sides otherwise.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BIN WINDOWS_BIN" >&2
  exit 2
fi
linux=$(cd "$1" && pwd) || exit 2
windows=$(cd "$2" && pwd) || exit 2
for program in "$linux/kestrun-card" "$linux/kestrun-bank" \
               "$windows/kestrun-card.exe" "$windows/kestrun-bank.exe"; do
  if [ ! -x "$program" ] && [ ! -f "$program" ]; then
    echo "$0: missing $program (build the Linux tools in build/ first," \
         "or set KESTRUN_LINUX_BIN)" >&2
    exit 2
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrun-parity-XXXXXX") || exit 2
cd "$work" || exit 2
# show names the configured bank: neither side has one. On Linux the
# configuration is a file that is not there; under Wine the Zorvex key, which
# another test may have left, is taken away for the run and put back after
# (the wine_registry lock keeps the other tests out meanwhile).
KESTRUN_REGISTRY="$work/no-configuration.reg"
export KESTRUN_REGISTRY
zorvex='HKEY_LOCAL_MACHINE\SOFTWARE\Zorvex'
winpath() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
wine regedit /E "$(winpath "$work/zorvex.reg")" "$zorvex" 2>/dev/null || true
printf 'Windows Registry Editor Version 5.00\n\n[-%s]\n' "$zorvex" \
  >"$work/delete.reg"
wine regedit /S "$(winpath "$work/delete.reg")" 2>/dev/null || true
restore() {
  if [ -s "$work/zorvex.reg" ]; then
    wine regedit /S "$(winpath "$work/zorvex.reg")" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap restore EXIT
# Each side works in its own folder with the same relative names: its own
# cards in devices/, the other side's cards in foreign/.
mkdir -p lin/devices lin/foreign win/devices win/foreign
failures=0

# run SIDE TOOL ARG... : runs the tool of SIDE (lin or win) in SIDE/, its
# standard output and error in SIDE.out and SIDE.err, normalised, its status
# in SIDE.status.
run() {
  side=$1
  tool=$2
  shift 2
  if [ "$side" = lin ]; then
    (cd lin && "$linux/$tool" "$@") >lin.out 2>lin.err
  else
    (cd win && wine "$windows/$tool.exe" "$@") >win.out 2>win.err
  fi
  echo $? >"$side.status"
  for f in "$side.out" "$side.err"; do
    tr -d '\r' <"$f" | tr '\\' '/' >"$f.n"
    mv "$f.n" "$f"
  done
}

# same NAME TOOL ARG... : both sides run the same command; output, errors
# and status must agree.
same() {
  name=$1
  shift
  run lin "$@"
  run win "$@"
  for f in status out err; do
    if ! cmp -s "lin.$f" "win.$f"; then
      echo "FAIL $name: $f differs (Linux <, Windows >):"
      diff "lin.$f" "win.$f" | head -20
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok   $name (status $(cat lin.status))"
}

# expect_status NAME WANT: the last command ended with WANT.
expect_status() {
  if [ "$(cat lin.status)" != "$2" ]; then
    echo "FAIL $1: status $(cat lin.status), expected $2"
    failures=$((failures + 1))
  fi
}

# identical NAME FILE: SIDE/FILE is the same bytes on both sides.
identical() {
  if cmp -s "lin/$2" "win/$2"; then
    echo "ok   $1"
  else
    echo "FAIL $1: lin/$2 and win/$2 differ"
    failures=$((failures + 1))
  fi
}

# Cards made by each side from the same arguments: the same output and the
# same bytes.
same "init" kestrun-card init card --devices devices
expect_status "init" 0
identical "init: the images are byte-identical" devices/card
same "init --memory" kestrun-card init small --memory 0x300000 \
  --devices devices
identical "init --memory: the images are byte-identical" devices/small
same "init over an existing card" kestrun-card init card --devices devices
same "init --force" kestrun-card init small --force --memory 0x280000 \
  --devices devices
identical "init --force: the images are byte-identical" devices/small
same "init of a name with a slash" kestrun-card init a/b --devices devices

# Each side reads the other's images.
cp lin/devices/card lin/devices/small win/foreign/
cp win/devices/card win/devices/small lin/foreign/
same "show (the other side's image)" kestrun-card show card --devices foreign
same "show --json (the other side's image)" kestrun-card show small --json \
  --devices foreign
same "show of a missing card" kestrun-card show none --devices foreign
same "verify (the other side's image)" kestrun-card verify card \
  --devices foreign

# Banks: one made on Linux; a cut copy and a text file as faulty ones.
"$linux/kestrun-bank" synth -o lin/good.bnk --seed 7 >/dev/null 2>&1 || {
  echo "FAIL synth: cannot make a bank"
  exit 1
}
head -c 100 lin/good.bnk >lin/cut.bnk
printf 'not a bank\n' >lin/text.bnk
cp lin/good.bnk lin/cut.bnk lin/text.bnk win/
same "check" kestrun-bank check good.bnk
expect_status "check" 0
same "check --json" kestrun-bank check good.bnk --json
same "check of a cut bank" kestrun-bank check cut.bnk
same "check of a text file" kestrun-bank check text.bnk
same "check of a missing file" kestrun-bank check missing.bnk
same "check of a folder" kestrun-bank check devices
same "plan (the other side's image)" kestrun-bank plan good.bnk --card card \
  --devices foreign
expect_status "plan" 0
same "plan of a cut bank" kestrun-bank plan cut.bnk --card card \
  --devices foreign
same "plan on a missing card" kestrun-bank plan good.bnk --card none \
  --devices foreign
same "verify --bank (no bank loaded)" kestrun-card verify card \
  --bank good.bnk --devices foreign
# The dry run never writes to the card, trace included.
identical "plan left the cards as they were" foreign/card
cmp -s lin/foreign/card win/devices/card || {
  echo "FAIL plan changed the Windows card"
  failures=$((failures + 1))
}

if [ "$failures" -ne 0 ]; then
  echo "$failures difference(s)"
  exit 1
fi
echo "the Windows tools agree with the Linux tools"
