#!/bin/sh
# A build of the program held to the native one, output for output: a cross-built program run
# through its emulator, or the native one run on a model of another processor.
#
#   tools/compare_with_native.sh NATIVE UBXGEN PROGRAM [LAUNCHER...]
#   tools/compare_with_native.sh build/release/quorvel build/release/tools/ubxgen \
#       build/cross-s390x/quorvel qemu-s390x -L /usr/s390x-linux-gnu
#
# Both convert, in a fresh directory each, the sample log, logs the generator makes (1 to 16
# channels a message with NMEA between the frames, 12 channels), the edge logs of
# tools/edge_logs.py, each with every set of the switches -q -f -d -r, and each log of the fuzz
# corpus with four sets. Exit status, standard output, standard error and quorvel.obs must be the
# same, the creation date and time of the header aside. Prints the number of runs; stops at the
# first difference with status 1.
set -eu
if [ $# -lt 3 ]; then
  sed -n '2,15s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath "$1")
ubxgen=$(realpath "$2")
program=$(realpath "$3")
shift 3
# The emulator and its arguments, split at blanks when used.
launcher="$*"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/logs"
cp "$root/sample/quorvel.ubx" "$work/logs/sample.ubx"
"$ubxgen" --seed 28 --bytes 512K --min-ch 1 --max-ch 16 --nmea -o "$work/logs/gen-1-16-nmea.ubx"
"$ubxgen" --seed 3 --bytes 256K --min-ch 12 --max-ch 12 --no-other -o "$work/logs/gen-12.ubx"
python3 "$root/tools/edge_logs.py" "$work/logs"

# Runs $@ in directory $1 on log $2 with the switches after; leaves out, err, status, obs there.
convert() {
  dir=$1
  log=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$log" "$dir/quorvel.ubx"
  status=0
  (cd "$dir" && "$@" >out 2>err) || status=$?
  echo "$status" >"$dir/status"
  # The creation date and time: columns 41 to 60 of the second line.
  if [ -f "$dir/quorvel.obs" ]; then
    sed '2s/^\(.\{40\}\).\{20\}/\1@@@@@@@@@@@@@@@@@@@@/' "$dir/quorvel.obs" >"$dir/obs"
  else
    : >"$dir/obs"
  fi
}

runs=0
# Converts log $1 with the switches after it by both programs and compares.
compare() {
  log=$1
  shift
  convert "$work/native" "$log" "$native" "$@"
  # shellcheck disable=SC2086
  convert "$work/other" "$log" $launcher "$program" "$@"
  for part in status out err obs; do
    if ! cmp -s "$work/native/$part" "$work/other/$part"; then
      echo "compare_with_native: $part differs for $(basename "$log") with switches '$*'" >&2
      exit 1
    fi
  done
  runs=$((runs + 1))
}

# Every subset of the four switches.
subsets='- -q -f -d -r -q,-f -q,-d -q,-r -f,-d -f,-r -d,-r -q,-f,-d -q,-f,-r -q,-d,-r -f,-d,-r -q,-f,-d,-r'
for log in "$work"/logs/*.ubx; do
  for set in $subsets; do
    switches=$(echo "$set" | tr ',' ' ' | sed 's/^-$//')
    # shellcheck disable=SC2086
    compare "$log" $switches
  done
done
for input in "$root"/fuzz/corpus/*; do
  # The corpus's first byte chooses the fuzz target's switches; the log is the rest.
  tail -c +2 "$input" >"$work/corpus.ubx"
  for switches in "" -f -q "-d -r"; do
    # shellcheck disable=SC2086
    compare "$work/corpus.ubx" $switches
  done
done
echo "compare_with_native: $runs runs, all the same as the native program's"
