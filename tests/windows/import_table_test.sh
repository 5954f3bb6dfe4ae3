#!/bin/sh
# Both Windows sets start on Windows XP SP3 (the 64-bit one on XP x64), as
# their files show: no program needs more. For each shipped program of
# each set (kestrun.exe, kestrun-card.exe, kestrun-bank.exe and the
# installer):
#   - `file` gives PE32 Intel 80386 for the 32-bit set, PE32+ x86-64 for
#     the 64-bit one;
#   - the PE header's OS and subsystem versions are 5.1 at most (32-bit),
#     5.2 at most (64-bit) (the programs; an installer's are NSIS's own);
#   - every DLL imported is one that Windows XP ships, and no function of
#     the C runtime (msvcrt.dll) is one of those it gained after XP (the
#     "secure" _s calls);
#   - no imported function is one that the mingw-w64 headers declare only
#     for a Windows newer than XP. That list is the headers' own: the names
#     declared when the headers we include are read for the newest Windows
#     (0x0A00) and not when read for Windows XP (0x0501);
#   - GetTickCount64 (Vista, which the C++ runtime's thread library calls)
#     and SetFileInformationByHandle (Vista) above all are not imported.
# The 32-bit programs cannot run here: their files are all there is to
# check.
#
#   tests/windows/import_table_test.sh SOURCE_DIR BUILD64 BUILD32
#
# BUILD64 and BUILD32 are the 64-bit and 32-bit Windows build folders
# (bin/ with the programs, kestrun-setup-x64.exe / kestrun-setup-x86.exe).
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR BUILD64 BUILD32" >&2
  exit 2
fi
source_dir=$1
build64=$2
build32=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The DLLs of Windows XP that a program of ours may import (lower case).
xp_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll comctl32.dll
  comdlg32.dll shell32.dll shlwapi.dll ole32.dll oleaut32.dll msvcrt.dll
  version.dll ws2_32.dll winmm.dll"

# The Windows and C library headers the tree includes, as the cross
# compiler of TRIPLET has them.
included_headers() {
  grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[A-Za-z0-9_./]+\.h>' \
      "$source_dir/app" "$source_dir/bank" "$source_dir/card" \
      "$source_dir/emulator" "$source_dir/platform" "$source_dir/tools" |
    sed 's/.*<\(.*\)>.*/\1/' | sort -u |
    while read -r header; do
      [ -f "/usr/$1/include/$header" ] && echo "$header"
    done
  # What every Win32 program of the tree reads.
  echo windows.h
  echo commctrl.h
}

# Every name the headers declare followed by "(" at Windows version $2.
declared_names() {
  triplet=$1
  version=$2
  {
    included_headers "$triplet" | sort -u | sed 's/.*/#include <&>/'
  } >"$scratch/headers-$triplet.c"
  "$triplet-gcc-posix" -E -P -D_WIN32_WINNT="$version" -DWINVER="$version" \
    "$scratch/headers-$triplet.c" >"$scratch/pre-$triplet-$version.c" ||
    { echo "cannot preprocess the headers for $triplet at $version" >&2;
      exit 1; }
  grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' \
      "$scratch/pre-$triplet-$version.c" |
    sed 's/[[:space:]]*($//' | sort -u
}

# The functions the headers declare only for a Windows newer than XP.
newer_than_xp() {
  triplet=$1
  declared_names "$triplet" 0x0501 >"$scratch/xp-$triplet"
  declared_names "$triplet" 0x0A00 >"$scratch/newest-$triplet"
  comm -13 "$scratch/xp-$triplet" "$scratch/newest-$triplet" \
    >"$scratch/newer-$triplet"
  # The list is only as good as its reading of the headers: the calls
  # known to be newer are in it, calls that XP has are not.
  for name in GetTickCount64 SetFileInformationByHandle InitializeSRWLock \
              InitializeConditionVariable FlsAlloc GetFileInformationByHandleEx; do
    grep -qx "$name" "$scratch/newer-$triplet" ||
      fail "$triplet: the headers' list of calls newer than XP lacks $name"
  done
  for name in CreateFileA GetTickCount AttachConsole DeviceIoControl \
              SetFilePointerEx InitCommonControlsEx; do
    ! grep -qx "$name" "$scratch/newer-$triplet" ||
      fail "$triplet: the headers' list of calls newer than XP has $name"
  done
}

# "major.minor" is at most "most".
version_at_most() {
  awk -v have="$1" -v most="$2" 'BEGIN {
    split(have, h, "."); split(most, m, ".");
    exit !(h[1] + 0 < m[1] + 0 || (h[1] + 0 == m[1] + 0 && h[2] + 0 <= m[2] + 0))
  }'
}

# The imports of FILE as "DLL function" lines, from objdump -p.
imports_of() {
  "$1-objdump" -p "$2" | awk '
    /^[[:space:]]*DLL Name:/ { dll = tolower($3); next }
    /^[[:space:]]*vma:/ { next }
    /^[[:space:]]*$/ { dll = ""; next }
    dll != "" && NF >= 3 && $1 ~ /^[0-9a-f]+$/ { print dll, $NF }'
}

# check_set TRIPLET BUILD FILE_PATTERN MOST_VERSION SETUP
check_set() {
  triplet=$1
  build=$2
  pattern=$3
  most=$4
  setup=$5
  newer_than_xp "$triplet"
  for program in "$build/bin/kestrun.exe" "$build/bin/kestrun-card.exe" \
                 "$build/bin/kestrun-bank.exe" "$build/bin/kestrun-choose.exe" \
                 "$build/$setup"; do
    if [ ! -f "$program" ]; then
      fail "no $program (make windows builds it)"
      continue
    fi
    name=${program#"$build"/}
    kind=$(file -b "$program")
    echo "$kind" | grep -qE "$pattern" ||
      fail "$name: file says [$kind], not $pattern"
    "$triplet-objdump" -p "$program" >"$scratch/header"
    field() { awk -v f="$1" '$1 == f { print $2 }' "$scratch/header"; }
    os="$(field MajorOSystemVersion).$(field MinorOSystemVersion)"
    subsystem="$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)"
    case $name in
      bin/*)
        version_at_most "$os" "$most" ||
          fail "$name: OS version $os, more than $most"
        version_at_most "$subsystem" "$most" ||
          fail "$name: subsystem version $subsystem, more than $most"
        ;;
    esac
    imports_of "$triplet" "$program" >"$scratch/imports"
    [ -s "$scratch/imports" ] || fail "$name: no imports read"
    for dll in $(cut -d' ' -f1 "$scratch/imports" | sort -u); do
      echo "$xp_dlls" | tr -s ' \n' '\n\n' | grep -qx "$dll" ||
        fail "$name imports $dll, which Windows XP does not have"
    done
    cut -d' ' -f2 "$scratch/imports" | sort -u >"$scratch/functions"
    comm -12 "$scratch/functions" "$scratch/newer-$triplet" >"$scratch/bad"
    while read -r function; do
      fail "$name imports $function, which Windows XP does not have" \
           "($(grep " $function\$" "$scratch/imports" | cut -d' ' -f1))"
    done <"$scratch/bad"
    # The C runtime: Windows XP's msvcrt.dll has none of the "secure" _s
    # calls (Vista's has), nor strnlen.
    grep -E '^msvcrt\.dll ([A-Za-z0-9_]+_s|strnlen)$' "$scratch/imports" |
      while read -r dll function; do
        echo "FAIL: $name imports $function from $dll, which Windows XP's does not have" >&2
        echo x >>"$scratch/crt-failures"
      done
    for function in GetTickCount64 SetFileInformationByHandle; do
      ! grep -qx "$function" "$scratch/functions" ||
        fail "$name imports $function"
    done
    echo "$name: $kind; OS $os, subsystem $subsystem;" \
         "$(wc -l <"$scratch/functions") functions from" \
         "$(cut -d' ' -f1 "$scratch/imports" | sort -u | tr '\n' ' ')"
  done
  echo "$triplet: $(wc -l <"$scratch/newer-$triplet") calls newer than XP in the headers"
}

check_set i686-w64-mingw32 "$build32" '^PE32 executable .*Intel 80386' 5.1 \
  kestrun-setup-x86.exe
check_set x86_64-w64-mingw32 "$build64" '^PE32\+ executable .*x86-64' 5.2 \
  kestrun-setup-x64.exe

[ ! -f "$scratch/crt-failures" ] ||
  failures=$((failures + $(wc -l <"$scratch/crt-failures")))
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "import tables: both sets start on Windows XP"
