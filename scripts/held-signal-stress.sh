#!/bin/sh
# Runs the held-signal test many times over (500 unless RUNS is set): kestrun
# takes a SIGTERM, SIGINT, SIGHUP or SIGQUIT while its commit waits at a
# message box, and must end by that signal once the commit has ended, never
# with exit 0. Prints the tally. Usage: scripts/held-signal-stress.sh [BUILD]
set -eu
build=${1:-build}
runs=${RUNS:-500}
KESTRUN_HELD_SIGNAL_RUNS=$runs exec "$build/bin/load_interruption_tests" \
  --gtest_filter='LoadInterruptionTest.AHeldSignalTakesEffectEveryTime'
