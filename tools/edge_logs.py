#!/usr/bin/env python3
"""Writes UBX logs of raw-measurement epochs whose values sit where fixed-column rendering and the
vector forms can go wrong, for comparing builds and processors with one another:

  tools/edge_logs.py DIR

  non-finite.ubx   not-a-number (both signs, several payloads) and infinities in every real field
  ties.ubx         exact thousandth halves (odd multiples of 1/16) and the doubles nearest decimal
                   halves, with their neighbours, of both signs and every magnitude
  limits.ubx       values at and past the limits of F14.3 (9999999999.999, -999999999.999, ...),
                   the edge of the vector forms' range (999999999), zeros of both signs,
                   subnormals, the largest doubles and floats, values that round to zero or not
  channels.ubx     0 to 17 channels, satellites 0, 33 and 255 and repeated ones, every quality,
                   C/No and loss-of-lock byte, damaged checksums, a message cut by the end

The same arguments always write the same bytes.
"""
import math
import random
import struct
import sys
from pathlib import Path


def frame(cls, ident, payload, damage=False):
    body = bytes([cls, ident]) + struct.pack("<H", len(payload)) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    if damage:
        a ^= 0x5A
    return b"\xb5\x62" + body + bytes([a, b])


def raw(tow_ms, channels, week=2190, damage=False):
    """channels: (phase, pseudorange, doppler, satellite, quality, cno, loss_of_lock)."""
    payload = struct.pack("<ihBB", tow_ms, week, len(channels), 0)
    for phase, pseudorange, doppler, satellite, quality, cno, lli in channels:
        payload += struct.pack("<ddfBbBB", phase, pseudorange, doppler, satellite, quality, cno, lli)
    return frame(0x02, 0x10, payload, damage)


def epochs(values, per_epoch=12):
    """Epochs of `per_epoch` channels carrying `values` in turn in phase, pseudorange and Doppler."""
    out = bytearray()
    rng = random.Random(len(values))
    for e, start in enumerate(range(0, len(values), per_epoch)):
        chunk = values[start:start + per_epoch]
        channels = []
        for k, v in enumerate(chunk):
            other = chunk[(k + 1) % len(chunk)]
            doppler = v if math.isnan(v) or math.isinf(v) or abs(v) < 3.4e38 else math.copysign(3.4e38, v)
            channels.append((v, other, doppler, 1 + (e + k) % 32, 7, rng.randrange(10, 60), 0))
        out += raw(345600000 + 1000 * e, channels)
    return bytes(out)


def neighbours(x, n):
    """x and its n neighbours on each side, for both signs."""
    bits = struct.unpack("<q", struct.pack("<d", abs(x)))[0]
    out = []
    for d in range(-n, n + 1):
        b = bits + d
        if 0 <= b < 0x7FF0000000000000:
            v = struct.unpack("<d", struct.pack("<q", b))[0]
            out += [v, -v]
    return out


def non_finite():
    nans = [struct.unpack("<d", struct.pack("<Q", b))[0]
            for b in (0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                      0xFFFFFFFFFFFFFFFF, 0x7FF4000000000000)]
    values = []
    for special in nans + [math.inf, -math.inf]:
        values += [special, 21007368.283, -0.5, special, 1e300]
    return epochs(values, 5) + epochs(values, 12) + epochs(values, 16)


def ties():
    rng = random.Random(28)
    values = []
    for _ in range(3000):
        bits = rng.randrange(1, 36)
        odd = (rng.getrandbits(bits)) | 1
        values += neighbours(odd / 16.0, 2)
    for _ in range(3000):
        values += neighbours((2 * rng.randrange(0, 10**12) + 1) / 2000.0, 2)
    for small in range(2000):
        values.append((2 * small + 1) / 2000.0)
    return epochs(values)


def limits():
    edges = [999999999.0, 999999998.9995, 999999999.9995, 999999999.999, 9999999999.999,
             9999999999.9995, 1e9, 1e10, 999999488.0, 0.0005, 0.0004, 0.0006, 0.9995, 9.9995,
             99999999.9995, 2147483647.0, 4294967295.0, 2.0**30, 2.0**31, 2.0**52, 2.0**53,
             2.0**63, 2.0**64, 1e300, sys.float_info.max, sys.float_info.min, 5e-324, 0.0,
             3.4028234663852886e38, 1.401298464324817e-45, 1.1754943508222875e-38]
    values = []
    for edge in edges:
        values += neighbours(edge, 3)
    for p in range(-4, 12):
        values += neighbours(10.0**p, 2)
        values += neighbours(10.0**p - 0.0005, 2)
    return epochs(values)


def channels():
    rng = random.Random(17)
    out = bytearray()
    tow = 345600000
    for n in list(range(0, 18)) + [16, 13, 12, 255]:
        chans = []
        for k in range(min(n, 255)):
            satellite = rng.choice([0, 1, 7, 7, 12, 32, 33, 255, rng.randrange(1, 33)])
            chans.append(((rng.random() - 0.5) * 4e8, rng.uniform(1.9e7, 2.8e7),
                          rng.uniform(-6000, 6000), satellite, rng.randrange(-128, 128),
                          rng.randrange(0, 256), rng.randrange(0, 256)))
        out += raw(tow, chans)
        tow += 1000
    for q in range(-128, 128, 16):
        chans = [(110393624.512 + k, 21007368.283 + k, -1234.567, 1 + k, q + k, (q + 128 + 7 * k) % 256,
                  k % 4) for k in range(16)]
        out += raw(tow, chans)
        tow += 1000
    good = raw(tow, [(1.0, 2.0, 3.0, 5, 7, 45, 1)])
    out += raw(tow, [(9.0, 9.0, 9.0, 6, 7, 45, 3)], damage=True) + good
    out += raw(tow + 1000, [(1.5, 2.5, 3.5, 5, 7, 45, 0)] * 3)[:-7]
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    target = Path(sys.argv[1])
    target.mkdir(parents=True, exist_ok=True)
    for name, make in (("non-finite", non_finite), ("ties", ties), ("limits", limits),
                       ("channels", channels)):
        (target / f"{name}.ubx").write_bytes(make())


if __name__ == "__main__":
    main()
