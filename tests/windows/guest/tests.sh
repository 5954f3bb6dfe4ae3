#!/bin/sh
# The 32-bit tests, in the guest, inside one Wine session of a 32-bit prefix
# (tests/windows/wine-session.sh): every unit test program of the 32-bit
# build whole, then the chosen end-to-end cases, the tools' parity, the
# kernel path, kestrun-bank.exe use with the chooser, the x86 installer, and
# its refusal in a 64-bit prefix. The Linux programs of the host's build run
# beside them (the guest is the same Debian). Each test's output is in
# $RESULTS/NAME.log; $RESULTS/summary has one line per test:
#   unit PROGRAM RAN PASSED FAILED SECONDS
#   check NAME pass|fail SECONDS
# The exit status is 1 when anything failed.
set -u
bin=$WIN32_DIR/bin
tests=$SRC_DIR/tests/windows
summary=$RESULTS/summary
: >"$summary"
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v s="$1" '{ printf "%.0f", $1 - s }' /proc/uptime; }

# The counts of a GoogleTest XML report: cases run (skipped ones aside),
# passed and failed.
xml_counts() {
  awk '/<testcase /{
         run++
         if ($0 ~ /result="skipped"/) { run--; next }
         current = 1; failed_case = 0
         if ($0 ~ /\/>[[:space:]]*$/) { current = 0; passed++ }
         next
       }
       /<failure / { if (current && !failed_case) { failed_case = 1; failed++ } }
       /<\/testcase>/ { if (current && !failed_case) passed++; current = 0 }
       END { printf "%d %d %d\n", run, passed, failed }' "$1"
}

# Every case of each unit test program, four programs at a time.
unit() {
  program=$1
  name=${program%.exe}
  started=$(now)
  rm -f "$RESULTS/$name.xml"
  KESTRUN_UI=text wine "$bin/$program" --gtest_output="xml:$(winepath -w "$RESULTS/$name.xml")" \
    >"$RESULTS/$name.log" 2>&1
  status=$?
  if [ -s "$RESULTS/$name.xml" ]; then
    set -- $(xml_counts "$RESULTS/$name.xml")
  else
    set -- 0 0 0
  fi
  # A program that failed without a failing case (a crash, no report) is
  # one failure more.
  failed=$3
  if [ $status -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
  echo "unit $name $1 $2 $failed $(since "$started")" >>"$summary"
  [ "$failed" -eq 0 ] || echo "FAIL $name (exit $status); see $name.log"
}
echo "guest: the unit tests"
while read -r program; do
  [ -n "$program" ] && unit "$program" &
  # At most four at once.
  while [ "$(jobs -p | wc -l)" -ge 4 ]; do sleep 0.2; done
done <"$WIN32_DIR/unit_tests.txt"
wait

# One test that is a command: passes when it exits with 0.
check() {
  name=$1
  shift
  started=$(now)
  echo "guest: $name"
  if "$@" >"$RESULTS/$name.log" 2>&1; then
    echo "check $name pass $(since "$started")" >>"$summary"
  else
    echo "check $name fail $(since "$started")" >>"$summary"
    echo "FAIL $name; its last lines:"
    tail -n 25 "$RESULTS/$name.log"
  fi
}

# kestrun.exe end to end under the probe: the dialog's caption, text and
# bar steps; a failure's message box answered; Escape cancelling the
# upload.
for case in LoadsABankWithTheDialogAndTheProgressBar \
            AFailureIsShownInAMessageBoxAndTheCardReleased \
            EscapeDuringTheUploadEndsTheDownloadCardAsItWas; do
  check "windows_e2e.$case" env KESTRUN_WINDOWS_BIN="$bin" \
    "$LINUX_BIN/windows_e2e_tests" --gtest_filter="KestrunExeTest.$case"
done
check tool_parity sh "$tests/tool_parity.sh" "$LINUX_BIN" "$bin"
check korel40_kernel_path sh "$tests/korel40_test.sh" "$bin" "$LINUX_BIN" \
  "$WIN32_DIR/korel40-test" 4
check windows_bank_use sh "$tests/bank_use_test.sh" "$LINUX_BIN" "$bin"
check installer_x86_silent_install_and_uninstall \
  env KESTRUN_VERSION="$KESTRUN_VERSION" \
  sh "$tests/installer_test.sh" "$WIN32_DIR/kestrun-setup-x86.exe"
check installer_x86_refuses_64_bit_windows \
  sh "$tests/installer_x86_refusal_test.sh" "$WIN32_DIR/kestrun-setup-x86.exe" \
  /var/lib/kestrun/win64/prefix

! grep -q -e '^check [^ ]* fail ' -e '^unit [^ ]* [0-9]* [0-9]* [1-9]' "$summary"
