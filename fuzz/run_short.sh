#!/usr/bin/env bash
# Short fuzzing run for CI: builds the fuzz preset if needed, then fuzzes the conversion for
# N seconds (default 60) over a copy of the seed corpus and the saved reproducers, so that the
# committed corpus does not grow. Exits non-zero on any finding, after printing the reproducer.
#
#   fuzz/run_short.sh [seconds]      FUZZ_WORKDIR=dir keeps the work files there
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/fuzz/fuzz/quorvel_fuzz"

if ! command -v clang++ >/dev/null; then
  echo "run_short.sh: clang++ is needed for the fuzz preset" >&2
  exit 2
fi
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz)

if [ -n "${FUZZ_WORKDIR:-}" ]; then
  work="$FUZZ_WORKDIR"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/corpus" "$work/artifacts"
cp "$root"/fuzz/corpus/* "$work/corpus/"
find "$root/fuzz/regressions" -type f ! -name .gitkeep -exec cp {} "$work/corpus/" \;

status=0
"$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/fuzz/ubx.dict" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::' "$work/fuzz.log" || true
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "run_short.sh: the fuzzer found a fault (exit status $status)" >&2
  tail -n 60 "$work/fuzz.log" >&2
  for f in "$work"/artifacts/*; do
    [ -f "$f" ] || continue
    echo "reproducer $(basename "$f") (save it under fuzz/regressions/):" >&2
    od -An -tx1 -v "$f" >&2
  done
  exit 1
fi
echo "run_short.sh: no finding in ${seconds} s"
