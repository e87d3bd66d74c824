// ubxgen - writes a synthetic, realistic-looking u-blox UBX binary log.
//
// It exists to feed quorvel with test input of any size without needing a
// receiver: RXM-RAW epochs for a slowly changing set of GPS (and optionally
// SBAS) satellites with time-consistent pseudorange, Doppler and carrier
// phase, interleaved with the navigation messages a receiver sends alongside.
// The output depends only on the options and the seed, byte for byte, on any
// platform (own PRNG, no libm transcendentals in the signal path).
//
//   ubxgen [options] [-o FILE]          e.g.  ubxgen --seed 7 --epochs 3600 -o a.ubx
//                                             ubxgen --bytes 256M -o big.ubx
//   Run `ubxgen --help` for the option list.

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kC = 299792458.0;                   // m/s
constexpr double kL1Wavelength = 0.190293672798365;  // m
constexpr int64_t kWeekMs = 604800000;
// Sizes the channel table and the per-epoch measurement array, and caps --min-ch and --max-ch.
constexpr int kMaxChannels = 16;

// Antenna position (47 N, 8 E, 500 m) and its ECEF/trig values, precomputed so
// the output never depends on the platform's sin/cos.
constexpr int32_t kLatE7 = 470000000, kLonE7 = 80000000;
// The height above sea level is the difference, 500 - 48 = 452 m.
constexpr double kHeight = 500.0, kGeoid = 48.0;
// These constants describe one place and nothing ties them together at run time: moving the
// antenna means recomputing all of them, the metres per degree included.
constexpr double kEcef[3] = {4315616.6726, 606520.3694, 4642130.4657};
constexpr double kSinLat = 0.7313537016, kCosLat = 0.6819983601;
constexpr double kSinLon = 0.1391731010, kCosLon = 0.9902680687;
constexpr double kMetresPerDegLat = 111180.0, kMetresPerDegLon = 76000.0;

// Generator relies on what parse_args() enforces: 1 <= min_ch <= max_ch <= 16, a positive rate and
// a time of week inside the week.
struct Options {
  uint64_t seed = 1;
  uint64_t epochs = 300;
  uint64_t bytes = 0;  // non-zero: size target, overrides epochs
  int64_t rate_ms = 1000;
  int64_t week = 2190;
  // Four whole days: 4 x 86400000 ms.
  int64_t tow_ms = 345600000;
  int min_ch = 8, max_ch = 12;
  bool other = true, nmea = false, sbas = true;
  std::string out;  // empty: stdout
};

// xoshiro256** seeded through splitmix64: fast and identical everywhere.
class Rng {
 public:
  // The four words come from four different counter values through a one-to-one mix, so at most
  // one can be zero. An all-zero state would yield zeros forever.
  explicit Rng(uint64_t seed) {
    for (auto& w : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }
  uint64_t next() {
    const uint64_t r = std::rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return r;
  }
  // 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 itself cannot occur.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0,1)
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Scales the top 32 bits to 0..n-1 without a division: 0x80000000 with n = 10 gives 5. n must be
  // positive.
  int below(int n) { return static_cast<int>(((next() >> 32) * static_cast<uint64_t>(n)) >> 32); }
  // Takes one draw whatever p is, so adding, removing or moving a call changes all later output
  // for the same seed.
  bool chance(double p) { return uniform() < p; }
  // Irwin-Hall sum of 12 uniforms: close enough to a unit normal for
  // measurement noise, and needs no log/cos.
  double gauss() {
    // Twelve uniforms have mean 6 and variance 1. The result stays within -6 and 6, so noise has
    // no wild outliers.
    double s = 0;
    for (int i = 0; i < 12; ++i) s += uniform();
    return s - 6.0;
  }

 private:
  uint64_t s_[4];
};

// Little-endian payload builder, independent of host byte order.
class Payload {
 public:
  void clear() { b_.clear(); }
  void u8(unsigned v) { put(v, 1); }
  void u16(unsigned v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  void i8(int v) { put(static_cast<uint8_t>(v), 1); }
  void i16(int v) { put(static_cast<uint16_t>(v), 2); }
  void i32(int64_t v) { put(static_cast<uint32_t>(v), 4); }
  void f32(float v) { put(std::bit_cast<uint32_t>(v), 4); }
  void f64(double v) { put(std::bit_cast<uint64_t>(v), 8); }
  void zeros(int n) { b_.insert(b_.end(), static_cast<size_t>(n), 0); }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  // Low byte first. Bits above n bytes are dropped without notice, and a negative value keeps its
  // two's complement form: -2 through i16() becomes FE FF.
  void put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> b_;
};

// Big output buffer in front of fwrite; any write error ends the program.
class Sink {
 public:
  // The buffer keeps its size of 8 MiB, so pointers from room() stay valid until the next flush.
  // The sink neither closes the file nor flushes on destruction: main() must do both.
  explicit Sink(std::FILE* f) : f_(f), buf_(size_t{8} << 20) {}
  // The 8 extra bytes are the sync pair, class, ID, two length bytes and two checksum bytes. The
  // length field holds 16 bits; the largest payload built here is 8 + 16 x 24 = 392 bytes.
  void frame(uint8_t cls, uint8_t id, const std::vector<uint8_t>& p) {
    uint8_t* w = room(p.size() + 8);
    uint8_t* const start = w;
    *w++ = 0xB5;
    *w++ = 0x62;
    *w++ = cls;
    *w++ = id;
    *w++ = static_cast<uint8_t>(p.size());
    *w++ = static_cast<uint8_t>(p.size() >> 8);
    std::memcpy(w, p.data(), p.size());
    w += p.size();
    uint8_t a = 0, b = 0;  // checksum runs over class, id, length and payload
    for (const uint8_t* q = start + 2; q < w; ++q) {
      // Both sums wrap modulo 256 through their 8-bit type, as the checksum requires.
      a += *q;
      b += a;
    }
    *w++ = a;
    *w++ = b;
    commit(static_cast<size_t>(w - start));
  }
  void text(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    commit(s.size());
  }
  // Counts bytes still in the buffer too, so the --bytes target can be tested without flushing.
  uint64_t total() const { return total_; }
  void flush() {
    if (used_ && std::fwrite(buf_.data(), 1, used_, f_) != used_) fail();
    used_ = 0;
  }
  static void fail() {
    std::fprintf(stderr, "ubxgen: write failed: %s\n", std::strerror(errno));
    std::exit(1);
  }

 private:
  // Returns space for n bytes, which the caller fills and then claims with commit(n). n must not
  // exceed the whole buffer, as flushing can free no more than that.
  uint8_t* room(size_t n) {
    if (used_ + n > buf_.size()) flush();
    return buf_.data() + used_;
  }
  void commit(size_t n) {
    used_ += n;
    total_ += n;
  }
  std::FILE* f_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// One receiver channel. The countdowns at the end run in measure(): code_only goes first, and
// settle and half_cycle stand still until it reaches zero.
struct Sat {
  int prn = 0;  // 0: channel free
  bool sbas = false;
  // Pass geometry: range(t) = rmin + accel/2 (t - t_zenith)^2, a parabola
  // that is good enough for a few hours of a GPS pass; it sets at r_set.
  double rmin = 0, accel = 0, t_zenith = 0, r_set = 0, max_elev = 0;
  double azim = 0, azim_rate = 0, cno_bias = 0;
  double ambiguity = 0;  // whole cycles; changes on a cycle slip
  double range = 0, rate = 0, elev = 0;
  int code_only = 0;          // epochs left reporting no carrier phase
  int settle = 0;             // epochs left with phase tracked but not yet trusted
  int half_cycle = 0;         // epochs left with unresolved half-cycle ambiguity
  bool slip_pending = false;  // flag loss of lock on the next phase epoch
  int sfrb_subframe = 1;
};

// Holds the simulated sky, receiver clock and time; each epoch() writes one instant and then moves
// time on. All randomness comes from the single rng_, so the order of calls, and even which side
// of a && is evaluated, is part of the output for a given seed.
class Generator {
 public:
  explicit Generator(const Options& o)
      : o_(o),
        rng_(o.seed),
        week_(o.week),
        tow_ms_(o.tow_ms),
        dt_(static_cast<double>(o.rate_ms) / 1000.0),
        sqrt_dt_(std::sqrt(dt_)) {
    // A bias of 2e-5 s shifts the ranges by about 6 km, a drift of 5e-9 by 1.5 m/s.
    clk_bias_ = rng_.range(-2e-5, 2e-5);
    clk_drift_ = rng_.range(-5e-9, 5e-9);
    target_ = o.min_ch + rng_.below(o.max_ch - o.min_ch + 1);
    // The SBAS satellite comes first so that it counts toward the target; GPS satellites fill what
    // is left.
    if (o.sbas && rng_.chance(0.15)) acquire(true, true);
    while (count() < target_) acquire(false, true);
    ttff_ms_ = 24000 + rng_.below(12000);
    msss_ms_ = ttff_ms_ + static_cast<int64_t>(rng_.below(600000));
    next_sfrb_ = 3 + rng_.below(30);
  }

  // The order matters. t_ must be set before manage_sky(), which refreshes the geometry that
  // measure() reads, and each satellite is measured once so that the raw, solution and satellite
  // messages agree. advance() comes last because the messages carry the current time.
  void epoch(Sink& out) {
    t_ = static_cast<double>(elapsed_ms_) / 1000.0;
    manage_sky();
    std::array<Meas, kMaxChannels> m{};
    int n = 0;
    for (auto& s : slots_)
      if (s.prn) m[static_cast<std::size_t>(n++)] = measure(s);

    // Decide up front where (if anywhere) this epoch's NMEA sentence goes.
    const bool sfrb = o_.other && epoch_ >= next_sfrb_;
    // Counts the raw frame and the seven NAV frames; no sentence is placed between subframes. n
    // frames have n + 1 gaps, so nmea_at is 0..8 with the NAV messages and 0..1 without. -1
    // matches no gap.
    const int frames = 1 + (o_.other ? 7 : 0);
    int nmea_at = (o_.nmea && rng_.chance(0.15)) ? rng_.below(frames + 1) : -1;
    int frame_no = 0;
    auto boundary = [&] {
      if (frame_no++ == nmea_at) emit_gga(out, n);
    };

    boundary();
    emit_raw(out, m, n);
    if (sfrb) emit_sfrb(out);
    if (o_.other) {
      // Moves the fix once, ahead of the NAV messages, so that they share one position. A sentence
      // in the gap before the raw frame still shows the previous epoch's position.
      nav_wander();
      boundary();
      emit_posllh(out);
      boundary();
      emit_status(out);
      boundary();
      emit_sol(out, m, n);
      boundary();
      emit_velned(out);
      boundary();
      emit_timegps(out);
      boundary();
      emit_clock(out);
      boundary();
      emit_svinfo(out, m, n);
    }
    boundary();
    advance();
  }

 private:
  // One satellite's values for one epoch. slot is the channel index, which stays the same while
  // the satellite is tracked, unlike the position in the array.
  struct Meas {
    double cp = 0, pr = 0;
    float doppler = 0;
    int prn = 0, quality = 0, cno = 0, lli = 0, slot = 0;
    double elev = 0, azim = 0, prres = 0;
    bool sbas = false;
  };

  int count() const {
    int n = 0;
    for (const auto& s : slots_) n += s.prn != 0;
    return n;
  }
  bool has_sbas() const {
    for (const auto& s : slots_)
      if (s.prn && s.sbas) return true;
    return false;
  }

  // Needs t_ to be current. The rate is the derivative of the range, negative before culmination
  // and positive after. GPS elevation follows the range: halfway between r_set and rmin with
  // max_elev 85 it is 5 + 80 x 0.5 = 45 degrees. An SBAS satellite keeps the elevation it was
  // given.
  void geometry(Sat& s) const {
    const double dtz = t_ - s.t_zenith;
    s.rate = s.accel * dtz;
    s.range = s.rmin + 0.5 * s.accel * dtz * dtz;
    if (!s.sbas) {
      double p = (s.r_set - s.range) / (s.r_set - s.rmin);  // 0 at horizon, 1 at culmination
      s.elev = 5.0 + (s.max_elev - 5.0) * (p < 0 ? 0 : p);
    }
  }

  // steady: already tracked for a long time (log start); otherwise freshly acquired.
  void acquire(bool sbas, bool steady) {
    // The search has no end test: callers must make sure a channel is free, which they do by
    // comparing count() with a limit no higher than max_ch.
    std::size_t slot = 0;
    while (slots_[slot].prn) ++slot;
    Sat s;
    s.sbas = sbas;
    if (sbas) {
      // Geostationary: long, nearly constant range and almost no Doppler.
      s.prn = 120 + rng_.below(19);
      s.rmin = rng_.range(37.0e6, 39.5e6);
      s.accel = rng_.range(1e-6, 5e-6);
      // Culmination lies at most 3e5 s away, so the rate starts at no more than 5e-6 x 3e5 = 1.5
      // m/s.
      s.t_zenith = t_ + rng_.range(-3e5, 3e5);
      s.elev = rng_.range(15, 45);
      s.cno_bias = rng_.range(-6, -1);
    } else {
      std::array<int, 32> cand{};
      int nc = 0;
      // The first pass passes over satellites dropped within the last 120 epochs, the second takes
      // whatever is not tracked. With 32 numbers and at most 16 channels the second pass finds
      // one, so nc is positive when the draw is made.
      for (int pass = 0; pass < 2 && nc == 0; ++pass)
        for (int prn = 1; prn <= 32; ++prn) {
          bool busy = false;
          for (const auto& o : slots_) busy |= o.prn == prn;
          // Prefer satellites that did not just set, unless none are left.
          const auto at = static_cast<std::size_t>(prn);
          if (!busy && (pass == 1 || epoch_ - last_drop_[at] > 120 || last_drop_[at] == 0))
            cand[static_cast<std::size_t>(nc++)] = prn;
        }
      s.prn = cand[static_cast<std::size_t>(rng_.below(nc))];
      const double v_set = rng_.range(550, 840);  // range rate at rise/set, m/s
      s.accel = rng_.range(0.07, 0.15);
      s.r_set = 25.6e6;
      // From culmination to setting the range grows by v^2 / 2a. With 700 m/s and 0.1 m/s^2 that
      // is 2.45e6 m, so rmin is 23.15e6 m and half a pass lasts 7000 s.
      s.rmin = s.r_set - v_set * v_set / (2 * s.accel);
      if (s.rmin < 20.2e6) {
        s.rmin = 20.2e6;
        s.r_set = s.rmin + v_set * v_set / (2 * s.accel);
      }
      // A closer pass climbs higher: rmin of 23.15e6 m gives 15 + 75 x 2.45 / 5.4, about 49
      // degrees.
      s.max_elev = 15.0 + 75.0 * (25.6e6 - s.rmin) / 5.4e6;
      const double half = v_set / s.accel;  // seconds from rise to culmination
      const bool rising = !steady && rng_.chance(0.7);
      // A rising satellite has 95 to 100 % of its climb ahead of it; others start anywhere in the
      // middle 80 % of the pass. Both keep the start inside the pass, so the satellite is not past
      // setting at once.
      s.t_zenith = t_ + (rising ? half * rng_.range(0.95, 1.0) : half * rng_.range(-0.8, 0.8));
      s.cno_bias = rng_.range(-3, 3);
    }
    s.azim = rng_.range(0, 360);
    s.azim_rate = sbas ? 0 : rng_.range(-0.004, 0.004);
    // Must come before the ambiguity, which uses the range, and it gives measure() valid values in
    // the very epoch of acquisition.
    geometry(s);
    // Ambiguity: mostly phase ~ -range/lambda; sometimes the receiver's
    // arbitrary start puts it on the positive side instead.
    double amb = std::floor(rng_.range(-1048576, 1048576));
    // measure() computes -range/lambda + ambiguity, so adding twice the range in cycles flips the
    // sign: at 23e6 m the phase goes from about -120.9 to +120.9 million cycles.
    if (rng_.chance(0.25)) amb += std::floor(2 * s.range / kL1Wavelength);
    s.ambiguity = amb;
    if (!steady) {
      s.code_only = rng_.chance(0.35) ? 1 + rng_.below(3) : 0;
      s.settle = 2 + rng_.below(6);
      // Equal to settle, so the half-cycle flag and the untrusted quality end in the same epoch.
      s.half_cycle = rng_.chance(0.4) ? s.settle : 0;
      s.slip_pending = true;
    }
    s.sfrb_subframe = 1 + rng_.below(5);
    slots_[slot] = s;
  }

  // Emptying the record sets prn to 0, which frees the channel. SBAS numbers start at 120 and
  // would not fit last_drop_, so they are not remembered.
  void drop(Sat& s) {
    if (!s.sbas) last_drop_[static_cast<std::size_t>(s.prn)] = epoch_;
    s = Sat{};
  }

  // Null when no GPS satellite is tracked, so callers test the result.
  Sat* lowest_gps() {
    Sat* best = nullptr;
    for (auto& s : slots_)
      if (s.prn && !s.sbas && (!best || s.elev < best->elev)) best = &s;
    return best;
  }

  // The tracked set drifts: satellites set at the end of their pass, get
  // blocked now and then, and new ones rise toward a slowly wandering target.
  void manage_sky() {
    // The chances here apply per epoch, not per second: a different --rate-ms changes how fast the
    // sky changes in simulated time.
    for (auto& s : slots_) {
      if (!s.prn) continue;
      geometry(s);
      // A positive rate means past culmination, so a satellite still climbing is not taken for one
      // that sets.
      if (!s.sbas && (s.rate > 0 && s.range > s.r_set))
        drop(s);
      else if (rng_.chance(s.sbas ? 1.0 / 300 : 1.0 / 2000))
        drop(s);
    }
    if (o_.sbas && !has_sbas() && count() < o_.max_ch && rng_.chance(1.0 / 1500))
      acquire(true, false);
    if (rng_.chance(1.0 / 90)) {
      // Moves by one about every 90 epochs and is held within min_ch and max_ch, which also keeps
      // later acquisitions within the channel table.
      target_ += rng_.chance(0.5) ? 1 : -1;
      target_ = target_ < o_.min_ch ? o_.min_ch : target_ > o_.max_ch ? o_.max_ch : target_;
    }
    while (count() > o_.max_ch) {
      if (Sat* s = lowest_gps())
        drop(*s);
      else
        break;
    }
    // A surplus over the target shrinks by one satellite at a time, at a 5 % chance per epoch.
    // Below, min_ch is a hard floor refilled at once, while the rest of the way to the target is
    // filled at 8 % per epoch.
    if (count() > target_ && rng_.chance(0.05))
      if (Sat* s = lowest_gps()) drop(*s);
    while (count() < o_.min_ch) acquire(false, false);
    if (count() < target_ && rng_.chance(0.08)) acquire(false, false);
  }

  // Advances the satellite's azimuth, countdowns and ambiguity as well as reading it, so it must
  // run once per epoch, after geometry().
  Meas measure(Sat& s) {
    Meas m;
    m.prn = s.prn;
    m.sbas = s.sbas;
    // Needs a reference to the element of slots_ itself; a copy would give a meaningless index.
    m.slot = static_cast<int>(&s - slots_.data());
    m.elev = s.elev;
    s.azim += s.azim_rate * dt_;
    while (s.azim >= 360) s.azim -= 360;
    while (s.azim < 0) s.azim += 360;
    m.azim = s.azim;

    // A GPS satellite at 60 degrees gets 30 + 15 = 45 before bias and noise. The clamp to 28..52
    // also keeps sigma_pr below positive.
    double cno = (s.sbas ? 40.0 : 30.0 + 0.25 * s.elev) + s.cno_bias + 0.8 * rng_.gauss();
    cno = cno < 28 ? 28 : cno > 52 ? 52 : cno;
    m.cno = static_cast<int>(cno + 0.5);

    const double clk_m = kC * clk_bias_;
    // From 0.3 m at 52 dB-Hz to 2.7 m at 28.
    const double sigma_pr = 0.3 + 0.1 * (52 - m.cno);
    m.pr = s.range + clk_m + sigma_pr * rng_.gauss();
    m.prres = sigma_pr * rng_.gauss();
    // Negative while the satellite recedes: 700 m/s gives about -3678 Hz. The clock drift acts
    // like extra range rate common to all satellites.
    m.doppler =
        static_cast<float>(-(s.rate + kC * clk_drift_) / kL1Wavelength + 0.03 * rng_.gauss());

    // Tracking state: code only (phase 0.0), then phase with a not yet
    // trusted lock, then good; weak signals occasionally degrade.
    if (s.code_only > 0) {
      // Returns before the slip, settling and half-cycle steps, so the pending loss-of-lock flag
      // waits for the first epoch that has a phase.
      --s.code_only;
      m.quality = rng_.chance(0.3) ? 5 : 4;
      m.cp = 0.0;
      return m;
    }
    // Slips only hit a settled channel. The jump of 1 to 500 cycles stays in the ambiguity for
    // good; the flag goes out in this same epoch and the quality drops to 6 for 1 to 3 epochs.
    if (s.settle == 0 && rng_.chance(0.002)) {  // cycle slip
      const int jump = 1 + rng_.below(500);
      s.ambiguity += rng_.chance(0.5) ? jump : -jump;
      s.slip_pending = true;
      s.settle = 1 + rng_.below(3);
    }
    if (s.slip_pending) {
      m.lli |= 1;
      s.slip_pending = false;
    }
    if (s.half_cycle > 0) {
      m.lli |= 2;
      --s.half_cycle;
    } else if (rng_.chance(0.001))
      m.lli |= 2;
    if (s.settle > 0) {
      m.quality = 6;
      --s.settle;
    } else if (m.cno < 32 && rng_.chance(0.1))
      m.quality = rng_.chance(0.5) ? 5 : 6;
    else
      m.quality = 7;
    // Uses the same range and clock offset as the pseudorange, so the two change together over
    // time. The noise of 0.005 cycles is about 1 mm.
    m.cp = -(s.range + clk_m) / kL1Wavelength + s.ambiguity + 0.005 * rng_.gauss();
    return m;
  }

  // An 8-byte head, then 24 bytes per channel. Field order and widths are the message format
  // itself.
  void emit_raw(Sink& out, const std::array<Meas, kMaxChannels>& m, int n) {
    p_.clear();
    p_.i32(tow_ms_);
    p_.i16(static_cast<int>(week_));
    p_.u8(static_cast<unsigned>(n));
    p_.u8(0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      p_.f64(m[i].cp);
      p_.f64(m[i].pr);
      p_.f32(m[i].doppler);
      p_.u8(static_cast<unsigned>(m[i].prn));
      p_.i8(m[i].quality);
      p_.i8(m[i].cno);
      p_.u8(static_cast<unsigned>(m[i].lli));
    }
    out.frame(0x02, 0x10, p_.bytes());
  }

  // A handful of navigation subframes every half minute or so: TLM and HOW
  // words look right, the rest is noise.
  void emit_sfrb(Sink& out) {
    // The next batch follows in 25 to 35 epochs, which is half a minute only at the default rate.
    next_sfrb_ = epoch_ + 25 + rng_.below(11);
    // An upper limit of 2 to 5 satellites; each candidate passes with 60 %, so fewer may be sent.
    int want = 2 + rng_.below(4);
    for (auto& s : slots_) {
      if (!s.prn || s.sbas || want == 0 || !rng_.chance(0.6)) continue;
      --want;
      p_.clear();
      p_.u8(static_cast<unsigned>(&s - slots_.data()));
      p_.u8(static_cast<unsigned>(s.prn));
      // Counts 6-second steps and names the next one: 345600000 ms gives 57601. The week has
      // 604800 / 6 = 100800 steps, so the last wraps to 0.
      const uint32_t tow_count = static_cast<uint32_t>((tow_ms_ / 6000 + 1) % 100800);
      p_.u32(0x8B0000u | (static_cast<uint32_t>(rng_.below(1 << 14)) << 2));
      // The count fits 17 bits, so shifted by 7 it fills the word up to bit 23; the subframe
      // number 1..5 sits in bits 2 to 4.
      p_.u32((tow_count << 7) | (static_cast<uint32_t>(s.sfrb_subframe) << 2));
      for (int w = 2; w < 10; ++w) p_.u32(static_cast<uint32_t>(rng_.next()) & 0xFFFFFFu);
      s.sfrb_subframe = s.sfrb_subframe % 5 + 1;
      out.frame(0x02, 0x11, p_.bytes());
    }
  }

  // Position wanders by a metre or two around the antenna, as a fix does.
  void nav_wander() {
    // Each step keeps 98 % of the old offset and adds fresh noise, so the spread settles near 0.25
    // / sqrt(1 - 0.98^2), about 1.26 m per axis, and does not grow with the log. Velocity is
    // separate noise, not the derivative of the position.
    for (int i = 0; i < 3; ++i) enu_[i] = 0.98 * enu_[i] + 0.25 * rng_.gauss();
    for (int i = 0; i < 3; ++i) vel_[i] = 0.03 * rng_.gauss();
  }

  static int64_t round_i(double v) { return static_cast<int64_t>(std::llround(v)); }
  // Index 1 is north and index 0 is east. One metre north is about 90 units of 1e-7 degrees.
  int64_t lat_e7() const { return kLatE7 + round_i(enu_[1] / kMetresPerDegLat * 1e7); }
  int64_t lon_e7() const { return kLonE7 + round_i(enu_[0] / kMetresPerDegLon * 1e7); }
  uint32_t tow() const { return static_cast<uint32_t>(tow_ms_); }

  void emit_posllh(Sink& out) {
    p_.clear();
    p_.u32(tow());
    // Longitude goes before latitude in this message, and the heights below are in millimetres:
    // 500000 and 452000 before the wander.
    p_.i32(lon_e7());
    p_.i32(lat_e7());
    p_.i32(round_i((kHeight + enu_[2]) * 1000));
    p_.i32(round_i((kHeight - kGeoid + enu_[2]) * 1000));
    p_.u32(1800 + static_cast<uint32_t>(rng_.below(800)));
    p_.u32(2600 + static_cast<uint32_t>(rng_.below(1200)));
    out.frame(0x01, 0x02, p_.bytes());
  }

  void emit_status(Sink& out) {
    p_.clear();
    p_.u32(tow());
    p_.u8(3);
    p_.u8(0x0D);
    p_.u8(0);
    p_.u8(0);
    p_.u32(static_cast<uint32_t>(ttff_ms_));
    p_.u32(static_cast<uint32_t>(msss_ms_ + elapsed_ms_));
    out.frame(0x01, 0x03, p_.bytes());
  }

  void emit_sol(Sink& out, const std::array<Meas, kMaxChannels>& m, int n) {
    const double e = enu_[0], nn = enu_[1], u = enu_[2];
    // Rotates the east, north, up offset into the earth-fixed axes of kEcef, so this message and
    // the latitude and longitude above describe the same wandering point.
    const double d[3] = {-kSinLon * e - kSinLat * kCosLon * nn + kCosLat * kCosLon * u,
                         kCosLon * e - kSinLat * kSinLon * nn + kCosLat * kSinLon * u,
                         kCosLat * nn + kSinLat * u};
    // The same rule as in emit_svinfo(): GPS with quality 5 or better. Change both together, or
    // the count here disagrees with the flags there.
    int used = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
      used += !m[i].sbas && m[i].quality >= 5;
    p_.clear();
    p_.u32(tow());
    p_.i32(rng_.below(1000) - 500);
    p_.i16(static_cast<int>(week_));
    p_.u8(3);
    p_.u8(0x0D);
    for (int i = 0; i < 3; ++i) p_.i32(round_i((kEcef[i] + d[i]) * 100));
    p_.u32(250 + static_cast<uint32_t>(rng_.below(150)));
    for (int i = 0; i < 3; ++i) p_.i32(round_i(vel_[i] * 100));
    p_.u32(20 + static_cast<uint32_t>(rng_.below(40)));
    // Falls as more satellites are used: 10 give 200, 16 give 110.
    p_.u16(static_cast<unsigned>(110 + 15 * (16 - used)));
    p_.u8(0);
    p_.u8(static_cast<unsigned>(used));
    p_.u32(0);
    out.frame(0x01, 0x06, p_.bytes());
  }

  void emit_velned(Sink& out) {
    p_.clear();
    // vel_ holds east, north, up while the message wants north, east, down, hence the swapped
    // indices and the minus sign.
    const int64_t vn = round_i(vel_[1] * 100), ve = round_i(vel_[0] * 100),
                  vd = round_i(-vel_[2] * 100);
    p_.u32(tow());
    p_.i32(vn);
    p_.i32(ve);
    p_.i32(vd);
    p_.u32(static_cast<uint32_t>(std::abs(vn) + std::abs(ve) + std::abs(vd)));
    p_.u32(static_cast<uint32_t>(std::abs(vn) + std::abs(ve)));
    p_.i32(rng_.below(36000000));
    p_.u32(30 + static_cast<uint32_t>(rng_.below(40)));
    p_.u32(18000000);
    out.frame(0x01, 0x12, p_.bytes());
  }

  void emit_timegps(Sink& out) {
    p_.clear();
    p_.u32(tow());
    p_.i32(0);
    p_.i16(static_cast<int>(week_));
    // The 18 seconds between GPS time and UTC; emit_gga() subtracts the same amount as 18000 ms,
    // so the two must change together.
    p_.i8(18);
    p_.u8(0x07);
    p_.u32(15 + static_cast<uint32_t>(rng_.below(20)));
    out.frame(0x01, 0x20, p_.bytes());
  }

  void emit_clock(Sink& out) {
    p_.clear();
    p_.u32(tow());
    p_.i32(round_i(clk_bias_ * 1e9));
    p_.i32(round_i(clk_drift_ * 1e9));
    p_.u32(15 + static_cast<uint32_t>(rng_.below(20)));
    p_.u32(300 + static_cast<uint32_t>(rng_.below(300)));
    out.frame(0x01, 0x22, p_.bytes());
  }

  void emit_svinfo(Sink& out, const std::array<Meas, kMaxChannels>& m, int n) {
    p_.clear();
    p_.u32(tow());
    p_.u8(static_cast<unsigned>(n));
    p_.u8(0);
    p_.u16(0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
      const bool used = !m[i].sbas && m[i].quality >= 5;
      p_.u8(static_cast<unsigned>(m[i].slot));
      p_.u8(static_cast<unsigned>(m[i].prn));
      p_.u8(used ? 0x0D : 0x04);
      p_.u8(static_cast<unsigned>(m[i].quality));
      p_.u8(static_cast<unsigned>(m[i].cno));
      p_.i8(static_cast<int>(round_i(m[i].elev)));
      // Rounding can turn 359.6 into 360, which the remainder brings back to 0.
      p_.i16(static_cast<int>(round_i(m[i].azim)) % 360);
      p_.i32(round_i(m[i].prres * 100));
    }
    out.frame(0x01, 0x30, p_.bytes());
  }

  // $GPGGA with integer-only formatting so the text is locale-proof.
  void emit_gga(Sink& out, int nsv) {
    // Adding a day before the second remainder keeps the first 18 s of a week positive: 5000 ms
    // gives 86387000, or 23:59:47.
    const int64_t utc = ((tow_ms_ - 18000) % 86400000 + 86400000) % 86400000;
    const int64_t la = lat_e7(), lo = lon_e7();
    // Splits 1e-7 degrees into whole degrees and ten-thousandths of a minute: 85000000 gives 8 and
    // 30000, printed as 0830.0000. The sign is lost here, so the hemisphere letter is chosen from
    // the original value.
    auto dm = [](int64_t e7, int64_t& deg, int64_t& min4) {
      e7 = e7 < 0 ? -e7 : e7;
      deg = e7 / 10000000;
      min4 = (e7 % 10000000) * 6 / 1000;  // minutes * 1e4
    };
    int64_t latd, latm, lond, lonm;
    dm(la, latd, latm);
    dm(lo, lond, lonm);
    const int64_t alt10 = round_i((kHeight - kGeoid + enu_[2]) * 10);
    const int hdop10 = 6 + (16 - nsv) + rng_.below(3);
    char body[128];
    std::snprintf(
        body, sizeof body,
        "GPGGA,%02d%02d%02d.%02d,%02d%02d.%04d,%c,%03d%02d.%04d,%c,1,%02d,%d.%d,%d.%d,M,%d.0,M,,",
        int(utc / 3600000), int(utc / 60000 % 60), int(utc / 1000 % 60), int(utc / 10 % 100),
        int(latd), int(latm / 10000), int(latm % 10000), la < 0 ? 'S' : 'N', int(lond),
        int(lonm / 10000), int(lonm % 10000), lo < 0 ? 'W' : 'E', nsv, hdop10 / 10, hdop10 % 10,
        int(alt10 / 10), int(alt10 % 10), int(kGeoid));
    // XOR of the characters between the dollar sign and the star, neither included.
    unsigned ck = 0;
    for (const char* c = body; *c; ++c) ck ^= static_cast<unsigned char>(*c);
    char line[160];
    const int len = std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, ck);
    out.text(std::string_view(line, static_cast<size_t>(len)));
  }

  // Receiver clock: bias and drift steered loosely toward zero, so ranges
  // keep a common, slowly varying offset of a few km at most.
  void advance() {
    // The noise grows with the square root of the step, so the clock wanders about as far per
    // second at any epoch interval. The bias below uses the drift just updated.
    clk_drift_ += (-1e-8 * clk_bias_ - 1e-4 * clk_drift_) * dt_ + 1e-11 * sqrt_dt_ * rng_.gauss();
    clk_bias_ += clk_drift_ * dt_;
    elapsed_ms_ += o_.rate_ms;
    tow_ms_ += o_.rate_ms;
    // elapsed_ms_ is left out of the wrap: the sky model needs a time that keeps rising across
    // weeks.
    while (tow_ms_ >= kWeekMs) {
      tow_ms_ -= kWeekMs;
      ++week_;
    }
    ++epoch_;
  }

  Options o_;
  Rng rng_;
  // One scratch buffer for all messages: each must clear it first, and Sink::frame() copies it out
  // before the next one starts.
  Payload p_;
  std::array<Sat, kMaxChannels> slots_{};
  // Indexed by GPS satellite number, 1 to 32, so entry 0 stays unused.
  std::array<int64_t, 33> last_drop_{};
  int64_t week_, tow_ms_, elapsed_ms_ = 0, epoch_ = 0, next_sfrb_ = 0;
  int64_t ttff_ms_ = 0, msss_ms_ = 0;
  int target_ = 0;
  // dt_ must stay declared before sqrt_dt_, since members are initialised in this order and the
  // second is computed from the first.
  double t_ = 0, dt_, sqrt_dt_, clk_bias_ = 0, clk_drift_ = 0;
  double enu_[3] = {0, 0, 0}, vel_[3] = {0, 0, 0};
};

// Writes to stderr even for --help, so the text cannot end up in a log sent to stdout.
[[noreturn]] void usage(int code) {
  std::fputs(
      "usage: ubxgen [options]\n"
      "Writes a deterministic synthetic u-blox UBX log (RXM-RAW plus companions).\n"
      "  --seed N      PRNG seed (default 1)\n"
      "  --epochs N    number of measurement epochs (default 300)\n"
      "  --bytes N     stop after the epoch that brings the output to >= N bytes;\n"
      "                suffix K, M or G = 2^10, 2^20, 2^30 (overrides --epochs)\n"
      "  --rate-ms N   epoch interval in ms, 1..3600000 (default 1000)\n"
      "  --week N      GPS week of the first epoch, 0..32767 (default 2190)\n"
      "  --tow-ms N    time of week of the first epoch in ms (default 345600000)\n"
      "  --min-ch N    fewest tracked channels, 1..16 (default 8)\n"
      "  --max-ch N    most tracked channels, 1..16 (default 12)\n"
      "  --no-other    only RXM-RAW frames, no NAV-* or RXM-SFRB\n"
      "  --nmea        sprinkle $GPGGA sentences between frames\n"
      "  --no-sbas     never track an SBAS satellite\n"
      "  -o FILE       output file (default stdout)\n",
      stderr);
  std::exit(code);
}

// The whole text must be a decimal number in range: an empty string, "12x", "-1" and an overflow
// all fail.
bool parse_u64(std::string_view s, uint64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_size(std::string_view s, uint64_t& v) {
  unsigned shift = 0;
  if (!s.empty()) {
    switch (s.back()) {
      case 'k':
      case 'K': shift = 10; break;
      case 'm':
      case 'M': shift = 20; break;
      case 'g':
      case 'G': shift = 30; break;
      default: break;
    }
    if (shift) s.remove_suffix(1);
  }
  // Checked before the shift so that no high bits are lost: with G the number may be at most 2^34
  // - 1. "256M" becomes 268435456, and a lone "M" fails because no digits are left.
  if (!parse_u64(s, v) || v > (UINT64_MAX >> shift)) return false;
  v <<= shift;
  return true;
}

Options parse_args(int argc, char** argv) {
  Options o;
  // Does not return, as usage() exits; the code after each call counts on that.
  auto bad = [](std::string_view what) {
    std::fprintf(stderr, "ubxgen: %.*s\n", static_cast<int>(what.size()), what.data());
    usage(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") usage(0);
    if (a == "--no-other") {
      o.other = false;
      continue;
    }
    if (a == "--nmea") {
      o.nmea = true;
      continue;
    }
    if (a == "--no-sbas") {
      o.sbas = false;
      continue;
    }
    if (i + 1 >= argc) bad("unknown option or missing value: " + std::string(a));
    // Taken as the value whatever it looks like: "-o --nmea" writes a file named --nmea.
    const std::string_view val = argv[++i];
    uint64_t v = 0;
    auto num = [&](uint64_t lo, uint64_t hi) {
      if (!parse_u64(val, v) || v < lo || v > hi)
        bad("bad value for " + std::string(a) + ": " + std::string(val));
      return v;
    };
    if (a == "-o")
      o.out = val;
    else if (a == "--seed")
      o.seed = num(0, UINT64_MAX);
    else if (a == "--epochs")
      o.epochs = num(0, UINT64_MAX);
    else if (a == "--bytes") {
      if (!parse_size(val, o.bytes) || o.bytes == 0)
        bad("bad value for --bytes: " + std::string(val));
    } else if (a == "--rate-ms")
      o.rate_ms = static_cast<int64_t>(num(1, 3600000));
    else if (a == "--week")
      o.week = static_cast<int64_t>(num(0, 32767));
    else if (a == "--tow-ms")
      o.tow_ms = static_cast<int64_t>(num(0, kWeekMs - 1));
    else if (a == "--min-ch")
      o.min_ch = static_cast<int>(num(1, kMaxChannels));
    else if (a == "--max-ch")
      o.max_ch = static_cast<int>(num(1, kMaxChannels));
    else
      bad("unknown option: " + std::string(a));
  }
  // Tested after all options are read, since they may come in any order. --min-ch 13 alone fails
  // against the default maximum of 12.
  if (o.min_ch > o.max_ch) bad("--min-ch must not exceed --max-ch");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_args(argc, argv);
  std::FILE* f = stdout;
  if (!o.out.empty() && !(f = std::fopen(o.out.c_str(), "wb"))) {
    std::fprintf(stderr, "ubxgen: cannot open %s: %s\n", o.out.c_str(), std::strerror(errno));
    return 1;
  }
  Sink sink(f);
  Generator gen(o);
  // The size is tested between epochs, so the one that crosses the target is written whole and
  // --bytes 1 yields one full epoch.
  for (uint64_t e = 0; o.bytes ? sink.total() < o.bytes : e < o.epochs; ++e) gen.epoch(sink);
  // Empties the sink into stdio, then stdio into the system, then closes. An error such as a full
  // disk may show up at any of these steps, so each is tested before success is reported.
  sink.flush();
  if (std::fflush(f) != 0 || std::ferror(f)) Sink::fail();
  if (f != stdout && std::fclose(f) != 0) Sink::fail();
  return 0;
}
