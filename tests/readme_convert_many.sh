#!/bin/sh
# Runs the "Converting many logs" block of README.md as a user would paste it, on three good logs
# and one that cannot be converted, with the built program first on PATH.
#
#   tests/readme_convert_many.sh README QUORVEL UBXGEN [MANPAGE]
#
# With the manual page given, its copy of the block must read the same.
set -eu
readme=$1
quorvel=$2
ubxgen=$3
manpage=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tmp" "$work/logs/day 2" "$work/logs/broken.ubx"
ln -s "$quorvel" "$work/bin/quorvel"
"$ubxgen" --seed 1 --epochs 40 -o "$work/logs/a.ubx" >/dev/null
"$ubxgen" --seed 2 --epochs 50 -o "$work/logs/day 2/b.ubx" >/dev/null
"$ubxgen" --seed 3 --epochs 60 -o "$work/logs/day 2/c d.ubx" >/dev/null

# The fenced block after the marker, with the logs' directory put in.
awk '/<!-- convert-many:/ { found = 1; next }
     found && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" | sed "s|/data/logs|$work/logs|" >"$work/snippet.sh"
grep -q quorvel "$work/snippet.sh" || { echo "no convert-many block in $readme" >&2; exit 1; }
if [ -n "$manpage" ]; then
  awk '/^find \/data\/logs/ { inside = 1 } inside { print } inside && / sh$/ { exit }' "$manpage" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e "s|/data/logs|$work/logs|" >"$work/man-snippet.sh"
  cmp -s "$work/snippet.sh" "$work/man-snippet.sh" ||
    { echo "the manual's copy of the block differs from the README's" >&2;
      diff "$work/snippet.sh" "$work/man-snippet.sh" >&2; exit 1; }
fi

status=0
PATH="$work/bin:$PATH" TMPDIR="$work/tmp" sh "$work/snippet.sh" 2>"$work/stderr" || status=$?
# The directory named like a log fails, so xargs ends with its "some command failed" status.
[ "$status" -eq 123 ] || { echo "snippet ended with status $status, expected 123" >&2; exit 1; }
grep -q "quorvel failed on $work/logs/broken.ubx:" "$work/stderr" ||
  { echo "the failed log is not named on standard error" >&2; cat "$work/stderr" >&2; exit 1; }
grep -q "severe (30)" "$work/stderr" || { echo "its error line is missing" >&2; exit 1; }

# Each good log: its observation file and report beside it, as a conversion in its own
# directory gives them (the header's creation stamp aside).
for log in "$work/logs/a.ubx" "$work/logs/day 2/b.ubx" "$work/logs/day 2/c d.ubx"; do
  out=${log%.ubx}
  mkdir "$work/ref" && cp "$log" "$work/ref/quorvel.ubx"
  (cd "$work/ref" && "$quorvel" -f >report.txt)
  cmp -s "$work/ref/report.txt" "$out.report" || { echo "report of $log differs" >&2; exit 1; }
  sed '2s/.\{20\}\(PGM\)/\1/' "$work/ref/quorvel.obs" >"$work/want"
  sed '2s/.\{20\}\(PGM\)/\1/' "$out.obs" >"$work/got"
  cmp -s "$work/want" "$work/got" || { echo "observation file of $log differs" >&2; exit 1; }
  rm -rf "$work/ref"
done
[ -z "$(ls -A "$work/tmp")" ] || { echo "the snippet left a scratch directory" >&2; exit 1; }
echo "convert-many block: 3 logs converted, 1 failure reported"
