#!/usr/bin/env bash
# Stress runs of the built converter on two extreme logs, reporting peak memory and throughput:
#   1. about 2 GB of frames with the largest payload a frame can declare (65535 bytes), of a
#      class that is read past;
#   2. 30 million frames of length 0.
# Each log is made in a temporary directory, converted with /usr/bin/time -v and removed.
# Not part of CI: it needs about 2.2 GB of free disk and a few minutes.
#
#   tools/stress.sh [path/to/quorvel]     default: build/release/quorvel
#   STRESS_DIR=/big/disk tools/stress.sh  where the temporary directory goes (default $TMPDIR or /tmp)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/release/quorvel}")"
if [ ! -x "$bin" ]; then
  echo "stress.sh: no converter at $bin (build it: cmake --workflow --preset release)" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "stress.sh: /usr/bin/time is missing (apt-get install time)" >&2
  exit 2
fi

work="$(mktemp -d "${STRESS_DIR:-${TMPDIR:-/tmp}}/quorvel-stress.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"

# Writes $2 copies of file $1 to standard output.
repeat() {
  local i
  for ((i = 0; i < $2; i++)); do cat "$1"; done
}

# Converts run/quorvel.ubx, prints the figures, checks the report's count line, removes the log.
convert() {
  local title="$1" expected_line="$2"
  local size
  size=$(stat -c %s "$work/run/quorvel.ubx")
  (cd "$work/run" && /usr/bin/time -v -o "$work/time.txt" "$bin" >"$work/stdout" 2>"$work/stderr") ||
    { echo "stress.sh: $title: the converter failed" >&2; cat "$work/stderr" >&2; exit 1; }
  local rss elapsed
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time.txt")
  echo "== $title"
  awk -v size="$size" -v rss="$rss" -v t="$elapsed" 'BEGIN {
      printf "input        %.0f bytes (%.1f MB)\n", size, size / 1e6
      printf "peak RSS     %d kB\n", rss
      printf "elapsed      %.2f s\n", t
      printf "throughput   %.1f MB/s\n", (t > 0 ? size / 1e6 / t : 0) }'
  echo "report:"
  sed 's/\r$//; s/^/  /' "$work/stdout"
  if ! grep -qxF "$expected_line"$'\r' "$work/stdout"; then
    echo "stress.sh: $title: expected the report line \"$expected_line\"" >&2
    exit 1
  fi
  rm -f "$work/run/quorvel.ubx" "$work/run/quorvel.obs"
}

# 1. 32768 frames of class 0x0A ID 0x04 with 65535-byte payloads: 32768 x 65543 bytes.
{ printf '\xB5\x62\x0A\x04\xFF\xFF'; head -c 65535 /dev/zero; printf '\x00\x00'; } >"$work/frame"
repeat "$work/frame" 64 >"$work/unit"
repeat "$work/unit" 512 >"$work/run/quorvel.ubx"
rm -f "$work/frame" "$work/unit"
convert "largest payloads, ~2 GB" "cls,id=  10   4  count=    32768"

# 2. 30 000 000 frames of class 0x05 ID 0x01 with no payload, 8 bytes each.
printf '\xB5\x62\x05\x01\x00\x00\x06\x17%.0s' $(seq 1000) >"$work/unit"
repeat "$work/unit" 1000 >"$work/block"
repeat "$work/block" 30 >"$work/run/quorvel.ubx"
rm -f "$work/unit" "$work/block"
convert "30 million frames of length 0" "cls,id=   5   1  count= 30000000"
