#!/bin/sh
# Runs the "Converting many logs" block of README.md as a user would paste it, with the built
# program first on PATH: on good logs alone, beside one that cannot be converted, and beside
# logs that give no epoch; then with the README's first line for `.log` files as well.
#
#   tests/readme_convert_many.sh README QUORVEL UBXGEN [MANPAGE]
#
# With the manual page given, its copy of the block must read the same. QUORVEL_RUNNER, when set,
# is the emulator (and its arguments) that starts the programs of a cross build.
set -eu
readme=$1
quorvel=$2
ubxgen=$3
manpage=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tmp"
if [ -n "${QUORVEL_RUNNER:-}" ]; then
  # The programs as commands that start them through the runner.
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$QUORVEL_RUNNER" "$quorvel" >"$work/bin/quorvel"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$QUORVEL_RUNNER" "$ubxgen" >"$work/ubxgen"
  chmod +x "$work/bin/quorvel" "$work/ubxgen"
  quorvel=$work/bin/quorvel
  ubxgen=$work/ubxgen
else
  ln -s "$quorvel" "$work/bin/quorvel"
fi

# The fenced block after the marker, with the logs' directory left as a placeholder.
awk '/<!-- convert-many:/ { found = 1; next }
     found && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$readme" >"$work/snippet.sh"
grep -q quorvel "$work/snippet.sh" || { echo "no convert-many block in $readme" >&2; exit 1; }
# The first line that takes `.log` files too.
logs_line=$(awk '/<!-- convert-many-logs:/ { found = 1; next }
                 found && /^```sh/ { getline; print; exit }' "$readme")
case $logs_line in
  "find /data/logs "*"'*.log'"*) ;;
  *) echo "no first line for .log files in $readme" >&2; exit 1 ;;
esac
if [ -n "$manpage" ]; then
  awk '/^find \/data\/logs/ { inside = 1 } inside { print } inside && / sh$/ { exit }' "$manpage" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' >"$work/man-snippet.sh"
  cmp -s "$work/snippet.sh" "$work/man-snippet.sh" ||
    { echo "the manual's copy of the block differs from the README's" >&2;
      diff "$work/snippet.sh" "$work/man-snippet.sh" >&2; exit 1; }
fi

# Runs the block on the logs under $1 (with its first line replaced by $2 if given): its exit
# status, standard error in $work/stderr.
run_block() {
  if [ -n "${2:-}" ]; then
    { printf '%s\n' "$2"; sed 1d "$work/snippet.sh"; } >"$work/block.sh"
  else
    cp "$work/snippet.sh" "$work/block.sh"
  fi
  sed "s|/data/logs|$1|" "$work/block.sh" >"$work/run.sh"
  status=0
  PATH="$work/bin:$PATH" TMPDIR="$work/tmp" sh "$work/run.sh" 2>"$work/stderr" || status=$?
  [ -z "$(ls -A "$work/tmp")" ] || { echo "the block left a scratch directory" >&2; exit 1; }
}

# Each good log under $1: its observation file and report beside it, as a conversion in its own
# directory gives them (the header's creation stamp aside).
good_logs_converted() {
  for log in "$@"; do
    out=${log%.*}
    mkdir "$work/ref" && cp "$log" "$work/ref/quorvel.ubx"
    (cd "$work/ref" && "$quorvel" -f >report.txt)
    cmp -s "$work/ref/report.txt" "$out.report" || { echo "report of $log differs" >&2; exit 1; }
    sed '2s/.\{20\}\(PGM\)/\1/' "$work/ref/quorvel.obs" >"$work/want"
    sed '2s/.\{20\}\(PGM\)/\1/' "$out.obs" >"$work/got"
    cmp -s "$work/want" "$work/got" || { echo "observation file of $log differs" >&2; exit 1; }
    rm -rf "$work/ref"
  done
}

expect_status() {
  [ "$status" -eq "$1" ] || { echo "$2: block ended with status $status, expected $1" >&2;
                              cat "$work/stderr" >&2; exit 1; }
}

# 1. Good logs only: status 0, nothing on standard error; a .log file passed over.
mkdir -p "$work/good/day 2"
"$ubxgen" --seed 1 --epochs 40 -o "$work/good/a.ubx" >/dev/null
"$ubxgen" --seed 2 --epochs 50 -o "$work/good/day 2/b.ubx" >/dev/null
"$ubxgen" --seed 3 --epochs 60 -o "$work/good/day 2/c d.ubx" >/dev/null
cp "$work/good/a.ubx" "$work/good/e.log"
run_block "$work/good"
expect_status 0 "good logs"
[ ! -s "$work/stderr" ] || { echo "good logs wrote to standard error" >&2; exit 1; }
[ ! -e "$work/good/e.obs" ] && [ ! -e "$work/good/e.report" ] ||
  { echo "a .log file was converted by the block for *.ubx" >&2; exit 1; }
rm "$work/good/e.log"
good_logs_converted "$work/good/a.ubx" "$work/good/day 2/b.ubx" "$work/good/day 2/c d.ubx"

# 2. A log that fails (a directory named like a log) beside a good one: named with its error
# line; xargs ends with its "some command failed" status.
mkdir -p "$work/failing/broken.ubx"
cp "$work/good/a.ubx" "$work/failing/a.ubx"
run_block "$work/failing"
expect_status 123 "a failing log"
grep -q "quorvel failed on $work/failing/broken.ubx:" "$work/stderr" ||
  { echo "the failed log is not named on standard error" >&2; cat "$work/stderr" >&2; exit 1; }
grep -q "severe (30): open failure (Is a directory), unit 1, file $work/failing/broken.ubx" \
  "$work/stderr" || { echo "its error line is missing or names another file" >&2; exit 1; }
! grep -q "$work/tmp" "$work/stderr" || { echo "a scratch directory is named" >&2; exit 1; }
good_logs_converted "$work/failing/a.ubx"

# 3. Logs that give no epoch (empty, text, only other messages) beside a good one: each listed
# as "no epochs", none left with an observation file or report, and a non-zero status.
mkdir -p "$work/epochless"
cp "$work/good/a.ubx" "$work/epochless/a.ubx"
: >"$work/epochless/empty.ubx"
echo 'not a log' >"$work/epochless/text.ubx"
# One NAV-SOL frame of 52 zero bytes, with its checksum.
printf '\265\142\001\006\064\000' >"$work/epochless/other.ubx"
head -c 52 /dev/zero >>"$work/epochless/other.ubx"
printf '\073\172' >>"$work/epochless/other.ubx"
run_block "$work/epochless"
expect_status 123 "logs without epochs"
for name in empty text other; do
  grep -qx "no epochs in $work/epochless/$name.ubx" "$work/stderr" ||
    { echo "$name.ubx is not listed as without epochs" >&2; cat "$work/stderr" >&2; exit 1; }
  [ ! -e "$work/epochless/$name.obs" ] && [ ! -e "$work/epochless/$name.report" ] ||
    { echo "$name.ubx left files behind" >&2; exit 1; }
done
[ "$(wc -l <"$work/stderr")" -eq 3 ] || { echo "more than the three logs listed" >&2; exit 1; }
good_logs_converted "$work/epochless/a.ubx"

cr=$(printf '\r')
# 4. With the first line for .log files: .log and .ubx logs converted side by side, each named by
# its own extension, a failing .log named as it is, and a text .log listed as without epochs.
mkdir -p "$work/logs/v1.2/broken.log"
cp "$work/good/a.ubx" "$work/logs/v1.2/a.ubx"
cp "$work/good/day 2/b.ubx" "$work/logs/v1.2/g h.log"
echo 'not a log' >"$work/logs/text.log"
run_block "$work/logs" "$logs_line"
expect_status 123 "the .log line"
grep -q "severe (30): open failure (Is a directory), unit 1, file $work/logs/v1.2/broken.log$cr\$" \
  "$work/stderr" || { echo "the failed .log is not named as it is" >&2; cat "$work/stderr" >&2;
                      exit 1; }
grep -qx "no epochs in $work/logs/text.log" "$work/stderr" ||
  { echo "the text .log is not listed as without epochs" >&2; exit 1; }
! grep -q "$work/tmp" "$work/stderr" || { echo "a scratch directory is named" >&2; exit 1; }
good_logs_converted "$work/logs/v1.2/a.ubx" "$work/logs/v1.2/g h.log"
[ ! -e "$work/logs/v1.2/g h.log.obs" ] || { echo "the .log extension was kept" >&2; exit 1; }
echo "convert-many block: good logs converted; a failure and three logs without epochs listed;" \
  "with the .log line, .log files converted and named"
