#!/usr/bin/env bash
# Conversion throughput against the I/O floor of the same machine.
#
#   bench/run_bench.sh QUORVEL UBXGEN
#
# Writes a log of 12-channel epochs at 1 Hz with the generator, converts it in the default
# layout and with -f (RUNS times each) and, in the same rounds, times two floors that move the
# same bytes without converting them:
#   cat floor: cat of the log to /dev/null, plus cat of the observation file to a new file (cat
#              may let the kernel copy, without the bytes passing through user space);
#   dd floor:  dd of the log to /dev/null, plus dd of the observation file to a file removed just
#              before, as each conversion's quorvel.obs is, both in 256 KiB blocks: every byte is
#              read into user space and written from there, as the converter must, and the file
#              system allocates the output's blocks anew, as it does for the converter;
#   in place:  the same dd write over an existing file of the same size without truncating it
#              (conv=notrunc): no block allocation, shown beside for comparison only.
# Each run is printed with its ratio to the cat and dd floors of its round, and each layout ends
# with the medians. Times come from bash's `time` (wall, user and system time to the millisecond, from
# fork to exit); peak memory from /usr/bin/time, in untimed conversions of the log and of one
# sixteenth of it. Prints figures only: it never fails on them.
# Environment: SIZE (log size given to ubxgen, default 100M), RUNS (default 5), TMPDIR (where the
# scratch directory goes, default /tmp).
# Started as `sh run_bench.sh` (as the bench_run target does): bash it is.
if [ -z "${BASH_VERSION:-}" ]; then exec bash "$0" "$@"; fi
set -eu

quorvel=${1:?usage: run_bench.sh QUORVEL UBXGEN}
ubxgen=${2:?usage: run_bench.sh QUORVEL UBXGEN}
size=${SIZE:-100M}
runs=${RUNS:-5}

case $quorvel in /*) ;; *) quorvel=$(pwd)/$quorvel ;; esac
case $ubxgen in /*) ;; *) ubxgen=$(pwd)/$ubxgen ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
cd "$work"

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs a command after writing back dirty pages of earlier runs; sets $elapsed (wall, s),
# $user_s and $sys_s.
TIMEFORMAT='%3R %3U %3S'
timed() {
  sync
  { time "$@" 2>stderr.txt; } 2>time.txt
  read -r elapsed user_s sys_s <time.txt
}
copy_with_cat() { cat floor.obs >copy.obs; }

# Peak resident memory of one conversion, in MiB.
peak_rss() {
  rm -f quorvel.obs
  /usr/bin/time -f %M -o rss.txt "$quorvel" "$@" >/dev/null
  awk '{ printf "%.2f", $1 / 1024 }' rss.txt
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

gen="--seed 1 --bytes $size --min-ch 12 --max-ch 12 --no-sbas --no-other"
# shellcheck disable=SC2086 # the options are words
"$ubxgen" $gen -o quorvel.ubx
in_bytes=$(wc -c <quorvel.ubx)
# The same kind of log at one sixteenth of the size, for the peak memory only.
# shellcheck disable=SC2086
"$ubxgen" --seed 1 --bytes $((in_bytes / 16)) --min-ch 12 --max-ch 12 --no-sbas --no-other \
  -o small.ubx
small_bytes=$(wc -c <small.ubx)
cat quorvel.ubx >/dev/null  # warm page cache
timed "$(type -P true)"
echo "log: $in_bytes bytes (ubxgen $gen): raw measurements only, 12 valid channels per epoch"
echo "MB = 10^6 bytes; MB/s counts input bytes; ns/line: wall, and user time alone"
echo "cat floor = cat log >/dev/null + cat obs > new file"
echo "dd floor  = dd log >/dev/null + dd obs > file removed just before, as quorvel.obs is (bs=256K)"
echo "in place  = dd log >/dev/null + dd obs over an existing file of its size, conv=notrunc"
echo "starting and ending a process (true): ${elapsed} s, counted in every time below"
echo

for layout in default full; do
  if [ "$layout" = full ]; then flag=-f; else flag=; fi

  # Peak memory on the small log and on the full one: flat with the log's size.
  mv quorvel.ubx full.ubx
  mv small.ubx quorvel.ubx
  rss_small=$(peak_rss $flag)
  mv quorvel.ubx small.ubx
  mv full.ubx quorvel.ubx
  # The floors need the size of this layout's output: one untimed conversion first. Its output
  # is also the existing file the in-place figure writes over.
  rss_full=$(peak_rss $flag)
  out_bytes=$(wc -c <quorvel.obs)
  lines=$(obs_lines quorvel.obs)
  cp quorvel.obs floor.obs
  cp quorvel.obs over.obs
  echo "output $layout: $out_bytes bytes, $lines observation lines"
  echo "peak RSS $layout: $rss_full MiB ($in_bytes-byte log), $rss_small MiB ($small_bytes-byte log)"

  : >times.txt
  i=1
  while [ "$i" -le "$runs" ]; do
    timed cat quorvel.ubx >/dev/null
    cat_read=$elapsed
    rm -f copy.obs
    timed copy_with_cat
    cat_copy=$elapsed
    rm -f copy.obs
    timed dd if=quorvel.ubx of=/dev/null bs=256K status=none
    dd_read=$elapsed
    dd_read_sys=$sys_s
    # Removed outside the timing, as quorvel.obs is before each conversion below; dd's own open
    # truncates, as the converter's does.
    rm -f copy.obs
    timed dd if=floor.obs of=copy.obs bs=256K status=none
    dd_copy=$elapsed
    dd_sys=$(awk -v a="$dd_read_sys" -v b="$sys_s" 'BEGIN { printf "%.3f", a + b }')
    rm -f copy.obs
    timed dd if=floor.obs of=over.obs bs=256K conv=notrunc status=none
    in_place_copy=$elapsed
    cat_floor=$(awk -v a="$cat_read" -v b="$cat_copy" 'BEGIN { printf "%.3f", a + b }')
    dd_floor=$(awk -v a="$dd_read" -v b="$dd_copy" 'BEGIN { printf "%.3f", a + b }')
    in_place=$(awk -v a="$dd_read" -v b="$in_place_copy" 'BEGIN { printf "%.3f", a + b }')
    echo "floor  $layout run $i: cat ${cat_read} + ${cat_copy} = ${cat_floor} s; dd ${dd_read} + ${dd_copy} = ${dd_floor} s (sys ${dd_sys}); in place ${dd_read} + ${in_place_copy} = ${in_place} s"

    # Like the cat copy, each run writes a new file: the log of the next day would not find the
    # last one's observation file in place (truncating it costs the kernel extra time).
    rm -f quorvel.obs
    timed "$quorvel" $flag >stdout.txt
    awk -v s="$elapsed" -v in_b="$in_bytes" -v n="$lines" -v cf="$cat_floor" -v df="$dd_floor" \
      -v pf="$in_place" -v name="$layout" -v run="$i" -v u="$user_s" -v sy="$sys_s" 'BEGIN {
        printf "quorvel %-7s run %d: %.3f s (user %.3f, sys %.3f)  %6.1f MB/s  %5.1f ns/line (user %5.1f)  %.2fx cat floor  %.2fx dd floor  (%.2fx in place)\n",
          name, run, s, u, sy, in_b / s / 1e6, s * 1e9 / n, u * 1e9 / n, s / cf, s / df, s / pf }'
    echo "$elapsed $user_s $cat_floor $dd_floor $in_place $sys_s $dd_sys" >>times.txt
    i=$((i + 1))
  done
  run_m=$(cut -d' ' -f1 times.txt | median)
  user_m=$(cut -d' ' -f2 times.txt | median)
  cat_m=$(cut -d' ' -f3 times.txt | median)
  dd_m=$(cut -d' ' -f4 times.txt | median)
  place_m=$(cut -d' ' -f5 times.txt | median)
  sys_m=$(cut -d' ' -f6 times.txt | median)
  dd_sys_m=$(cut -d' ' -f7 times.txt | median)
  awk -v s="$run_m" -v u="$user_m" -v sy="$sys_m" -v cf="$cat_m" -v df="$dd_m" -v pf="$place_m" \
    -v dsy="$dd_sys_m" -v n="$lines" -v name="$layout" 'BEGIN {
    printf "median  %-7s: quorvel %.3f s (user %.3f s, %.1f ns/line; sys %.3f s), cat floor %.3f s, dd floor %.3f s (sys %.3f s), in place %.3f s: %.2fx cat floor, %.2fx dd floor (%.2fx in place)\n",
      name, s, u, u * 1e9 / n, sy, cf, df, dsy, pf, s / cf, s / df, s / pf }'
  rm -f floor.obs over.obs
  echo
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
