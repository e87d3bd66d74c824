#!/bin/sh
# Instructions per observation line of the conversion in every vector unit that this build and
# this processor have, in the default layout and with -f, counted by callgrind (which counts
# instructions, not time: the figures do not depend on the machine's load):
#
#   sh bench/count_instructions.sh PROGRAM_IN_UNIT UBXGEN
#   CHANNELS="1 4 8 12 16" sh bench/count_instructions.sh PROGRAM_IN_UNIT UBXGEN
#
# The log is 16 MiB of raw measurements, 12 valid channels per epoch at 1 Hz
# (ubxgen --seed 1 --bytes 16M --min-ch 12 --max-ch 12 --no-sbas --no-other), or one such log per
# channel count listed in CHANNELS. The count covers the whole run, start-up included, divided by
# the observation lines written.
set -eu
program=$(realpath "$1")
ubxgen=$(realpath "$2")
command -v valgrind >/dev/null || { echo "count_instructions: valgrind is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for channels in ${CHANNELS:-12}; do
  "$ubxgen" --seed 1 --bytes 16M --min-ch "$channels" --max-ch "$channels" --no-sbas --no-other \
    -o quorvel.ubx
  for unit in portable SSE2 AVX2 NEON NEON32; do
    for switches in "" -f; do
      # shellcheck disable=SC2086
      if ! "$program" "$unit" $switches >/dev/null 2>&1; then continue; fi
      # Observation lines: 32 or 64 columns and the line end.
      lines=$(awk 'length($0) == 33 || length($0) == 65' quorvel.obs | wc -l)
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$program" "$unit" $switches \
        >/dev/null 2>callgrind.log
      total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' callgrind.log)
      awk -v unit="$unit" -v sw="${switches:-default}" -v total="$total" -v lines="$lines" \
        -v channels="$channels" 'BEGIN { printf "%2d channels %-9s %-8s %12d instructions %8d lines %7.1f per line\n", channels, unit, sw, total, lines, total / lines }'
    done
  done
done
