#!/bin/sh
# Conversion throughput against the I/O floor of the same machine.
#
#   bench/run_bench.sh QUORVEL UBXGEN
#
# Writes a realistic log with the generator, converts it in the default layout and with -f
# (RUNS times each), and times a plain read of the log plus a plain copy of each observation
# file as the floor. Prints figures only: it never fails on them.
# Environment: SIZE (log size given to ubxgen, default 256M), RUNS (default 3),
# TMPDIR (where the scratch directory goes, default /tmp).
set -eu

quorvel=${1:?usage: run_bench.sh QUORVEL UBXGEN}
ubxgen=${2:?usage: run_bench.sh QUORVEL UBXGEN}
size=${SIZE:-256M}
runs=${RUNS:-3}

case $quorvel in /*) ;; *) quorvel=$(pwd)/$quorvel ;; esac
case $ubxgen in /*) ;; *) ubxgen=$(pwd)/$ubxgen ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"

now_ns() { date +%s%N; }
# Seconds between two nanosecond stamps.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

# Runs a command under /usr/bin/time -v after writing back dirty pages of earlier runs; sets
# $elapsed (wall, s), $user_s, $sys_s and $rss_kb.
timed() {
  sync
  t0=$(now_ns)
  /usr/bin/time -v -o time.txt "$@"
  t1=$(now_ns)
  elapsed=$(seconds "$t0" "$t1")
  user_s=$(awk -F': ' '/User time/ { print $2 }' time.txt)
  sys_s=$(awk -F': ' '/System time/ { print $2 }' time.txt)
  rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
}

# Observation lines: every line after END OF HEADER that is not an epoch line (epoch lines and
# their continuation lines are the ones carrying satellite entries "Gnn").
obs_lines() {
  head_end=$(grep -n -m1 'END OF HEADER' "$1" | cut -d: -f1)
  tail -n "+$((head_end + 1))" "$1" | grep -c -v G || true
}

echo "quorvel bench: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "binary: $quorvel"
echo "scratch: $work ($(df -P . | awk 'NR == 2 { print $1 }'))"
echo

"$ubxgen" --seed 1 --bytes "$size" --min-ch 10 --max-ch 14 -o quorvel.ubx
in_bytes=$(wc -c <quorvel.ubx)
cat quorvel.ubx >/dev/null  # warm page cache
echo "log: $in_bytes bytes (ubxgen --seed 1 --bytes $size --min-ch 10 --max-ch 14)"
echo "MB = 10^6 bytes; MB/s counts input bytes; floor = cat log >/dev/null + cat obs > copy"
echo

for layout in default full; do
  if [ "$layout" = full ]; then flag=-f; else flag=; fi

  # The floor for this layout needs the size of its output: one untimed conversion first.
  "$quorvel" $flag >/dev/null
  out_bytes=$(wc -c <quorvel.obs)
  lines=$(obs_lines quorvel.obs)

  read_best=
  copy_best=
  i=1
  while [ "$i" -le "$runs" ]; do
    timed cat quorvel.ubx >/dev/null
    read_s=$elapsed
    rm -f copy.obs
    timed sh -c 'cat quorvel.obs >copy.obs'
    copy_s=$elapsed
    echo "floor  $layout run $i: read ${read_s} s, copy of $out_bytes bytes ${copy_s} s"
    read_best=$(awk -v a="$read_s" -v b="$read_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
    copy_best=$(awk -v a="$copy_s" -v b="$copy_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
    i=$((i + 1))
  done
  rm -f copy.obs
  # Not part of the floor: the same copy through read() and write() of 256 KiB, the path a
  # program that produces its output in user space cannot avoid (cat copies in the kernel).
  timed dd if=quorvel.obs of=copy.obs bs=256K status=none
  echo "info   $layout: read()+write() copy (dd bs=256K) ${elapsed} s"
  rm -f copy.obs
  floor=$(awk -v a="$read_best" -v b="$copy_best" 'BEGIN { printf "%.3f", a + b }')
  echo "floor  $layout (best read + best copy): $floor s"
  echo "output $layout: $out_bytes bytes, $lines observation lines"

  i=1
  while [ "$i" -le "$runs" ]; do
    # Like the floor's copy, each run writes a new file: the log of the next day would not find
    # the last one's observation file in place (truncating it costs the kernel extra time).
    rm -f quorvel.obs
    timed "$quorvel" $flag >stdout.txt
    awk -v s="$elapsed" -v in_b="$in_bytes" -v n="$lines" -v kb="$rss_kb" -v f="$floor" \
      -v name="$layout" -v run="$i" -v u="$user_s" -v sy="$sys_s" 'BEGIN {
        printf "quorvel %-7s run %d: %.3f s (user %.2f, sys %.2f)  %6.1f MB/s  %6.1f ns/obs line  peak RSS %5.2f MiB  %.2fx floor\n",
          name, run, s, u, sy, in_b / s / 1e6, s * 1e9 / n, kb / 1024, s / f }'
    i=$((i + 1))
  done
  echo
done
