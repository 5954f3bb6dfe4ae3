#!/usr/bin/env bash
# The whole-program benchmark and the micro benchmarks, run by `make bench`
# with the Release build folder as $1.
#
# For each size of sample data, a synthetic bank (two full parameter pages,
# 4000 relocation entries) is loaded into fresh emulated cards by the real
# kestrun (KESTRUN_UI=text), and the same bank file is copied into a fresh
# card image of the same size by a plain 8 KiB buffered copy
# (bench_plain_copy: fread and fwrite into the image's memory), and, for
# reference, by dd with 8 KiB blocks (write(2) into the image file). Each is
# run REPEATS times (default 5) and the median is taken; throughput is the bank file's bytes per second of the whole
# program's run, by wall time and by processor time (user and system: on a
# shared machine the wall time also counts the time other programs had the
# processor). bench_run_measured gives both times, the peak resident set the
# kernel counts (mapped card image pages included) and the peak anonymous
# memory of kestrun.
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD_DIR}
bin=$(cd "$build/bin" && pwd)
repeats=${REPEATS:-5}
# 27 MB: the largest whole size a factory card's memory table has room for
# beside two parameter pages; synth refuses banks that fit no card's table.
sizes=${SIZES_MB:-"1 8 27"}

for tool in kestrun kestrun-card kestrun-bank bench_plain_copy bench_run_measured kestrun_micro_bench; do
  [ -x "$bin/$tool" ] || { echo "bench: $bin/$tool is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrun-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/devices"
export KESTRUN_UI=text KESTRUN_DEVICES="$work/devices" KESTRUN_REGISTRY="$work/registry.reg"
unset DISPLAY WAYLAND_DISPLAY

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
field() { awk -v key="$1" '{ for (i = 1; i <= NF; i++) if (index($i, key "=") == 1) print substr($i, length(key) + 2) }'; }

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo) memory"
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) (other programs running share the processor: see the processor times)"
echo "Each figure is the median of $repeats runs."
echo

# The fixed cost of a run: kestrun with the bank name "ROM" loads no file; it
# starts, resets the synthesizer, sends the program sweep and ends.
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\n"load"=""\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"Sound"="ROM"\n' >"$KESTRUN_REGISTRY"
"$bin/kestrun-card" init load --force >/dev/null
rom_s=(); rom_cpu=()
for ((r = 0; r < repeats; r++)); do
  line=$("$bin/bench_run_measured" "$bin/kestrun" </dev/null)
  rom_s+=("$(field seconds <<<"$line")")
  rom_cpu+=("$(field cpu_seconds <<<"$line")")
done
echo "kestrun without a bank (\"ROM\"): $(printf '%s\n' "${rom_s[@]}" | median) s, processor $(printf '%s\n' "${rom_cpu[@]}" | median) s"
echo
printf '%-7s %-10s %-7s %-9s %-7s %-9s %-6s %-8s %-8s %-9s %-8s %-9s %-7s %s\n' \
  "sample" "bank bytes" "load s" "load MB/s" "copy s" "copy MB/s" "ratio" "load cpu" "copy cpu" "cpu ratio" "RSS MiB" "anon MiB" "dd MB/s" "load"
for mb in $sizes; do
  # 1 KiB short of the size, so that even 64 MB stays within the 128 sample
  # pieces a bank may have.
  samples=$((mb * 1048576 - 1024))
  pieces=$((samples / 0x80000 + 1))
  memory=$(printf '0x%x' $((0x400000 + pieces * 0x40000)))
  bank="$work/bank-$mb.bnk"
  "$bin/kestrun-bank" synth -o "$bank" --seed "$mb" --samples "$samples" \
    --params 0x40000 --relocations 4000 --programs 128 --seconds 16 >/dev/null
  bytes=$(stat -c %s "$bank")
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Korel40\\Parameters\\Device0\\Devices]\n"load"=""\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorvex]\n"Sound"="%s"\n' "$bank" >"$KESTRUN_REGISTRY"

  load_s=(); load_cpu=(); rss=(); anon=(); copy_s=(); copy_cpu=(); dd_s=(); outcome="ok"
  for ((r = 0; r < repeats; r++)); do
    "$bin/kestrun-card" init load --memory "$memory" --force >/dev/null
    line=$("$bin/bench_run_measured" "$bin/kestrun" 2>"$work/load.err" </dev/null) || true
    status=$(field status <<<"$line")
    if [ "$status" != 0 ]; then
      outcome="fails ($(head -c 200 "$work/load.err" | tr '\n' ' '))"
    elif [ "$r" = 0 ] && ! "$bin/kestrun-card" verify load --bank "$bank" >"$work/verify.out"; then
      outcome="verify finds faults: $(tail -1 "$work/verify.out")"
    fi
    load_s+=("$(field seconds <<<"$line")")
    load_cpu+=("$(field cpu_seconds <<<"$line")")
    rss+=("$(field max_rss_kib <<<"$line")")
    anon+=("$(field peak_anon_kib <<<"$line")")

    "$bin/kestrun-card" init copy --memory "$memory" --force >/dev/null
    line=$("$bin/bench_run_measured" "$bin/bench_plain_copy" "$bank" "$KESTRUN_DEVICES/copy")
    copy_s+=("$(field seconds <<<"$line")")
    copy_cpu+=("$(field cpu_seconds <<<"$line")")

    "$bin/kestrun-card" init copy --memory "$memory" --force >/dev/null
    line=$("$bin/bench_run_measured" dd if="$bank" of="$KESTRUN_DEVICES/copy" bs=8K \
      seek=$((0x201000)) oflag=seek_bytes conv=notrunc status=none)
    dd_s+=("$(field seconds <<<"$line")")
  done
  ls=$(printf '%s\n' "${load_s[@]}" | median)
  cs=$(printf '%s\n' "${copy_s[@]}" | median)
  lc=$(printf '%s\n' "${load_cpu[@]}" | median)
  cc=$(printf '%s\n' "${copy_cpu[@]}" | median)
  ds=$(printf '%s\n' "${dd_s[@]}" | median)
  rs=$(printf '%s\n' "${rss[@]}" | median)
  as=$(printf '%s\n' "${anon[@]}" | median)
  awk -v mb="$mb" -v bytes="$bytes" -v ls="$ls" -v cs="$cs" -v lc="$lc" -v cc="$cc" -v ds="$ds" \
      -v rs="$rs" -v as="$as" -v outcome="$outcome" 'BEGIN {
    lt = bytes / ls / 1e6; ct = bytes / cs / 1e6;
    # A load that failed has no throughput: its time is the time to fail.
    if (outcome == "ok") {
      lts = sprintf("%.1f", lt); r = sprintf("%.2f", lt / ct); cr = sprintf("%.2f", cc / lc)
    } else { lts = "-"; r = "-"; cr = "-" }
    printf "%-7s %-10d %-7.3f %-9s %-7.3f %-9.1f %-6s %-8.3f %-8.3f %-9s %-8.1f %-9.1f %-7.1f %s\n",
      mb " MB", bytes, ls, lts, cs, ct, r, lc, cc, cr, rs / 1024, as / 1024,
      bytes / ds / 1e6, outcome }'
  rm -f "$KESTRUN_DEVICES/load" "$KESTRUN_DEVICES/copy" "$bank"
done

echo
"$bin/kestrun_micro_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
