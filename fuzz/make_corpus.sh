#!/usr/bin/env bash
# Regenerates fuzz/corpus: short logs from the project's generator, each behind the switch byte
# that the fuzz target reads first (bit 0 -q, 1 -f, 2 -d, 3 -r, 4-5 spelling, 6 reversed order,
# 7 extra non-switch arguments), and hand-built logs for the decoder's and scanner's edges. The
# "pipe-" seeds end in a streaming plan (twelve bytes, then the marker F0 "pipe"; the layout is in
# fuzz/stream_harness.hpp): their log goes through a pipe in pieces, with a stop or a failing
# system call where the plan puts it.
#
#   fuzz/make_corpus.sh            uses $UBXGEN if set, else compiles tools/ubxgen.cpp itself
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cxx="${CXX:-c++}"
ubxgen="${UBXGEN:-}"
if [ -z "$ubxgen" ]; then
  ubxgen="$work/ubxgen"
  "$cxx" -std=c++20 -O1 -ffp-contract=off -o "$ubxgen" "$root/tools/ubxgen.cpp"
fi

rm -rf "$out"
mkdir -p "$out"

# One generated seed: name, switch byte (two hex digits), generator options.
generated() {
  local name="$1" switch="$2"
  shift 2
  printf "\\x$switch" >"$out/$name"
  "$ubxgen" "$@" >>"$out/$name"
}

generated gen-default 00 --epochs 3 --seed 1
generated gen-q-few-channels 01 --epochs 3 --seed 2 --min-ch 1 --max-ch 4
generated gen-f-many-channels 02 --epochs 3 --seed 3 --min-ch 13 --max-ch 16 --no-other
generated gen-d-nmea 04 --epochs 3 --seed 4 --nmea
generated gen-r-half-selected 08 --epochs 6 --seed 5 --rate-ms 2500 --no-other --min-ch 2 --max-ch 3
generated gen-all-16-channels 0f --epochs 3 --seed 6 --min-ch 16 --max-ch 16 --no-other
generated gen-spelled-qf 13 --epochs 2 --seed 7 --nmea --no-sbas
generated gen-week-rollover 26 --epochs 3 --seed 8 --tow-ms 604799000 --no-other
generated gen-reversed-dr 4c --epochs 4 --seed 9 --rate-ms 100 --no-other --min-ch 1 --max-ch 2
generated gen-extras-qfr 8b --epochs 2 --seed 10
generated gen-week-zero ff --epochs 2 --seed 11 --week 0 --tow-ms 0 --no-other
generated gen-last-week 05 --epochs 2 --seed 12 --week 32767
generated gen-rate-1ms 03 --epochs 3 --seed 13 --rate-ms 1 --min-ch 12 --max-ch 14 --no-other
generated gen-dr-spelled 3c --epochs 5 --seed 14 --rate-ms 1000 --tow-ms 4000 --no-other --min-ch 3 --max-ch 5

# One streamed seed: name, the seed whose switch byte and log it takes, the plan's twelve bytes
# (P0 to P11, in hex).
streamed() {
  local name="$1" base="$2"
  shift 2
  cp "$out/$base" "$out/$name"
  local byte
  for byte in "$@"; do printf "\\x$byte" >>"$out/$name"; done
  printf '\xF0pipe' >>"$out/$name"
}

#                                                   P0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11
# Pieces of up to 16 bytes read 7 at a time in the SSE2 unit, to the end of the log.
streamed pipe-pieces-to-the-end gen-f-many-channels 13 13 00 00 00 00 00 00 00 00 00 00
# SIGINT at the wait before the 40th piece (of up to 64 bytes).
streamed pipe-stop-at-a-wait gen-default 0c 05 01 28 00 00 00 00 00 00 00 00
# SIGTERM interrupts the 14th read of the log (64 bytes at a time).
streamed pipe-stop-in-a-read gen-all-16-channels 15 04 06 0d 00 00 00 00 00 00 00 00
# SIGHUP within a write of the file, after 1800 bytes of it, with the smallest buffers.
streamed pipe-stop-within-a-write gen-rate-1ms 0c 0d 0b 08 07 00 00 00 00 00 00 00
# The file meets a full disk after 2600 bytes, within its second epoch.
streamed pipe-file-full gen-rate-1ms 24 0c 00 00 00 01 28 0a 00 00 00 00
# A short write of the file at 1000 bytes, then an interrupted one, which is made again.
streamed pipe-file-short-write-interrupted gen-spelled-qf 35 27 00 00 00 0d e8 03 00 00 00 00
# Standard output fails with EIO within the echo.
streamed pipe-stdout-fails gen-all-16-channels 46 00 00 00 00 06 0a 00 00 00 00 00
# An older file replaced; the first reservation books 4136 bytes, then meets a full disk.
streamed pipe-booked-in-part gen-reversed-dr 57 46 00 00 00 00 00 00 17 08 00 00
# Emptying the older file fails.
streamed pipe-older-file-not-emptied gen-d-nmea 64 41 00 00 00 00 00 00 00 00 00 10
# The first piece early, reads of 3 bytes, the second wait and the third read interrupted, the
# fourth wait failing otherwise, and no reservation on this file system.
streamed pipe-waits-interrupted gen-dr-spelled 0b 82 00 00 00 00 00 00 01 00 32 04

# Hand-built logs, written with the tests' frame builder.
cat >"$work/seeds.cpp" <<'EOF'
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "support/ubx_builder.hpp"

using namespace quorvel::test;

namespace {

void write(const std::string& dir, const char* name, unsigned char switches, const Bytes& log,
           const Bytes& plan = {}) {
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr) std::exit(1);
  std::fputc(switches, f);
  if (!log.empty()) std::fwrite(log.data(), 1, log.size(), f);
  if (!plan.empty()) {
    std::fwrite(plan.data(), 1, plan.size(), f);
    std::fputs("\xF0pipe", f);
  }
  if (std::fclose(f) != 0) std::exit(1);
}

// Satellites 1 to n; the indicator byte (bit 0 loss of lock, bit 1 half cycle) of channel k is
// flags[k], none for the channels past the list.
std::vector<Channel> flagged(int n, std::initializer_list<std::uint8_t> flags) {
  std::vector<Channel> channels = numbered_channels(n);
  std::size_t k = 0;
  for (std::uint8_t f : flags) channels[k++].loss_of_lock = f;
  return channels;
}

// A raw-measurement frame whose head announces `announced` channels and carries `carried`.
Bytes announcing(int announced, int carried) {
  return frame(0x02, 0x10, raw_payload(1374, 1000, numbered_channels(carried), announced));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Bytes good = raw_message(1374, 2000, {Channel{}, Channel{.satellite = 12}});

  write(dir, "hand-17-channels", 0x00, concat({announcing(17, 17), good}));
  write(dir, "hand-255-channels", 0x02, concat({announcing(255, 255), good}));
  write(dir, "hand-17-channels-hidden-frames", 0x00, [&] {
    // The first hidden frame's sync pair is read as the abandoned message's checksum.
    Bytes p = raw_payload(1374, 1000, {}, 17);
    Bytes b(17 * 24, 0x00);
    Bytes swallowed = frame(0x01, 0x03, {}), found = frame(0x01, 0x04, {});
    std::copy(swallowed.begin(), swallowed.end(), b.begin());
    std::copy(found.begin(), found.end(), b.begin() + 24);
    p.insert(p.end(), b.begin(), b.end());
    return concat({frame(0x02, 0x10, p), good});
  }());
  write(dir, "hand-cut-in-checksum", 0x01, [&] {
    Bytes b = concat({good, frame(0x01, 0x02, Bytes(4, 0)), good});
    b.resize(b.size() - 1);
    return b;
  }());
  write(dir, "hand-16-channels-continuation", 0x01, announcing(16, 16));
  write(dir, "hand-cut-in-block", 0x00, [&] {
    Bytes b = concat({good, raw_message(1374, 3000, {Channel{}, Channel{}})});
    b.resize(b.size() - 20);
    return b;
  }());
  write(dir, "hand-cut-in-head", 0x04, [&] {
    Bytes b = concat({good, raw_message(1374, 3000, {Channel{}})});
    b.resize(good.size() + 6 + 5);
    return b;
  }());
  write(dir, "hand-lying-lengths", 0x02,
        concat({frame(0x02, 0x10, raw_payload(1374, 4000, {Channel{}}), 0), good,
                frame(0x02, 0x10, raw_payload(1374, 5000, {Channel{}}), 65535),
                frame(0x0A, 0x04, Bytes(40, 0x11), 65535)}));
  write(dir, "hand-odd-satellites", 0x05,
        raw_message(1374, 6000,
                    {Channel{.satellite = 0}, Channel{.satellite = 1}, Channel{.satellite = 32},
                     Channel{.satellite = 33}, Channel{.satellite = 255, .loss_of_lock = 3}}));
  write(dir, "hand-non-finite", 0x06,
        raw_message(1374, 7000,
                    {Channel{.phase = nan}, Channel{.pseudorange = inf, .satellite = 6},
                     Channel{.doppler = -std::numeric_limits<float>::infinity(), .satellite = 7},
                     Channel{.phase = 1e300, .pseudorange = -1e300, .satellite = 8},
                     Channel{.phase = -0.0004, .pseudorange = 9999999999.9996, .satellite = 9}}));
  write(dir, "hand-quality-and-cno", 0x05,
        raw_message(1374, 8000,
                    {Channel{.quality = -128, .cno = 0}, Channel{.satellite = 6, .quality = 5},
                     Channel{.satellite = 7, .quality = 6, .cno = 200},
                     Channel{.phase = 0.0005, .satellite = 8, .quality = 127, .cno = 255},
                     Channel{.phase = 0.0006, .satellite = 9, .cno = 12}}));
  write(dir, "hand-slip-in-skipped-epoch", 0x08,
        concat({raw_message(1374, 1000, {Channel{.satellite = 7, .loss_of_lock = 1}}),
                raw_message(1374, 2000, {Channel{.satellite = 7, .loss_of_lock = 2}}),
                raw_message(1374, 5000, {Channel{.satellite = 7}}),
                raw_message(1374, 10049, {Channel{.satellite = 7, .loss_of_lock = 0xFC}})}));
  write(dir, "hand-sync-edges", 0x00,
        concat({Bytes{0xB5}, frame(0x01, 0x02, Bytes(4, 0)), Bytes{0x62, 0xB5, 0x00},
                frame(0xFF, 0xFF, {}), frame(0x00, 0x00, {}), frame(0x01, 0x02, Bytes(4, 0)),
                Bytes{0xB5, 0x62, 0x05, 0x01, 0x00, 0x00}}));
  write(dir, "hand-empty", 0x0F, {});
  // Half cycles alone in groups of four channels, at each lane of a group, with and without a
  // loss of lock beside them and in the channels after the last whole group: what each vector
  // unit's decoder tests a group for at once, and then the flags of the epoch after, cleared.
  write(dir, "hand-half-cycles-in-every-lane", 0x00,
        concat({raw_message(1374, 1000, flagged(16, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2})),
                raw_message(1374, 2000, flagged(16, {0, 0, 0, 0, 2, 2, 0, 0, 1, 0, 0, 2, 3, 0, 0, 0})),
                raw_message(1374, 3000, flagged(7, {0, 0, 0, 0, 0, 2, 2})),
                raw_message(1374, 4000, numbered_channels(16))}));
  // A stop right after CK_A of a message, fed a byte at a time: the message under way is dropped,
  // where the end of the log there would test it against CK_A alone.
  {
    const Bytes log = concat({good, raw_message(1374, 3000, {Channel{}, Channel{.satellite = 9}})});
    const std::size_t stop = log.size() - 1;
    write(dir, "pipe-stop-cuts-a-checksum", 0x00, log,
          Bytes{0x00, 0x00, 0x01, static_cast<unsigned char>(stop & 0xFF),
                static_cast<unsigned char>(stop >> 8), 0, 0, 0, 0, 0, 0, 0});
  }
  return 0;
}
EOF
"$cxx" -std=c++20 -O1 -I"$root/tests" -o "$work/seeds" "$work/seeds.cpp" \
  "$root/tests/support/ubx_builder.cpp"
"$work/seeds" "$out"

ls -l "$out" | awk 'NR > 1 { n++; total += $5 } END { printf "%d seeds, %d bytes\n", n, total }'
