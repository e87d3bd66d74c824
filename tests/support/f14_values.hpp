// Families of doubles on which a fast F14.3 renderer can part from the exact one: each calls
// visit(v) for every value it makes, the same values for the same seed and count, so that every
// form of the renderer is held to the reference over the same kinds of value.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "support/neighbours.hpp"

namespace quorvel::test {

template <typename Visit>
void random_bit_patterns(std::uint64_t seed, int count, Visit visit) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < count; ++i) visit(std::bit_cast<double>(rng()));
}

// Exponents from about 1e-22 to 1e13: values that round to zero, that the fast forms take and
// that overflow the field.
template <typename Visit>
void values_of_field_magnitude(std::uint64_t seed, int count, Visit visit) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> exponent(-73, 43);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t fraction = rng() & ((1ULL << 52) - 1);
    const std::uint64_t sign = rng() & (1ULL << 63);
    const auto biased = static_cast<std::uint64_t>(exponent(rng) + 1023);
    visit(std::bit_cast<double>(sign | (biased << 52) | fraction));
  }
}

// The Doppler column: floats of every magnitude the field shows, widened.
template <typename Visit>
void widened_floats(std::uint32_t seed, int count, Visit visit) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> exponent(-30, 36);
  for (int i = 0; i < count; ++i) {
    const std::uint32_t fraction = rng() & ((1U << 23) - 1);
    const std::uint32_t sign = rng() & (1U << 31);
    const auto biased = static_cast<std::uint32_t>(exponent(rng) + 127);
    visit(static_cast<double>(std::bit_cast<float>(sign | (biased << 23) | fraction)));
  }
}

// An exact half at three decimals is an odd multiple of 1/16: such halves at every magnitude up
// to past the last integer digit the fast forms write, with two neighbours on each side.
template <typename Visit>
void exact_halves_and_neighbours(std::uint64_t seed, int count, Visit visit) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < count; ++i) {
    const int bits = 1 + static_cast<int>(rng() % 36);
    const std::uint64_t odd = (rng() >> (64 - bits)) | 1;
    for_each_neighbour(std::ldexp(static_cast<double>(odd), -4), 2, visit);
  }
}

// (2k+1)/2000 is a half in decimal but, mostly, not in binary: the double nearest it and its
// neighbours lie a hair above or below, and round by their exact value. `count` random ones with
// three neighbours on each side, then the first 200,000 alone.
template <typename Visit>
void nearest_doubles_to_decimal_halves(std::uint64_t seed, int count, Visit visit) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::int64_t> k(0, 1000000000000LL);
  for (int i = 0; i < count; ++i) {
    for_each_neighbour(static_cast<double>(2 * k(rng) + 1) / 2000.0, 3, visit);
  }
  for (std::int64_t small = 0; small < 200000; ++small) {
    visit(static_cast<double>(2 * small + 1) / 2000.0);
  }
}

// The fast forms read the magnitude in units of 2^-22 of a unit; its thousandths times 2^22 leave
// a rest, and a rest within 1024 of the half sends the value to the exact path. `count` sets of
// values exact in those units with rests at and around the edges of that window, and their
// neighbours of finer precision (which that reading rounds), at every magnitude; then `carries`
// magnitudes that the reading rounds up to the next whole number, or to the next thousandth.
template <typename Visit>
void fractions_at_the_edge_of_the_doubt(std::uint64_t seed, int count, int carries, Visit visit) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < count; ++i) {
    const int bits = static_cast<int>(rng() % 30);
    const std::uint64_t whole = bits == 0 ? 0 : rng() >> (64 - bits);
    const std::uint64_t thousandths = rng() % 1000;
    for (std::int64_t offset : {-1026, -1025, -1024, -1023, -1000, -999, -500, -1, 0, 1, 500, 999,
                                1000, 1023, 1024, 1025, 1026}) {
      // The fraction, in units of 2^-22, whose rest after the thousandths is nearest to
      // 2^21 + offset.
      const std::int64_t target =
          static_cast<std::int64_t>(thousandths) * (1LL << 22) + (1LL << 21) + offset;
      const std::int64_t units = (target + 500) / 1000;
      if (units >= (1LL << 22)) continue;
      const double value =
          std::ldexp(static_cast<double>((whole << 22) + static_cast<std::uint64_t>(units)), -22);
      if (!(value < 999999999.0)) continue;
      for_each_neighbour(value, 2, visit);
    }
  }
  for (int i = 0; i < carries; ++i) {
    const double whole = static_cast<double>(rng() % 1000000000);
    for_each_neighbour(whole, 40, visit);
    for_each_neighbour(whole + static_cast<double>(rng() % 1000) / 1000.0, 40, visit);
  }
}

}  // namespace quorvel::test
