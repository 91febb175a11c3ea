// The transform kernels on AVX2 with fused multiply-add: two 256-bit
// registers hold the eight lanes, and the residues are doubles. This file
// alone is compiled for those instructions; ntt.cc calls it only after
// checking that the processor has them.
//
// The primes are below 2^50, so a product a w of residues is below 2^100
// and FMA gives it exactly as h + l: h = a w rounded, l = fma(a, w, -h).
// With q = round(a w / p) from a precomputed w / p (table twiddles) or
// from h / p (two variables), r = (h - q p) + l = a w - q p is an integer
// below 2^51 in magnitude, computed without rounding. Residues are kept
// signed in [-p, p] instead of in [0, 2p): the products land there by
// themselves, and a sum or difference of two comes back into it by taking
// p away with the sign of the value (one subtraction, no comparison).
#include "digits/ntt_kernel.h"

#include <immintrin.h>

namespace pl::digits::ntt::detail {
namespace {

using D = __m256d;

struct Avx2 {
  struct T {
    D lo, hi;  // lanes 0-3 and 4-7
  };
  static D Bits(__m256i x) { return _mm256_castsi256_pd(x); }
  static T Load(const std::uint64_t* p) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    return {Bits(_mm256_load_si256(v)), Bits(_mm256_load_si256(v + 1))};
  }
  static T LoadUnaligned(const std::uint64_t* p) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    return {Bits(_mm256_loadu_si256(v)), Bits(_mm256_loadu_si256(v + 1))};
  }
  static void Store(std::uint64_t* p, const T& x) {
    auto* v = reinterpret_cast<__m256i*>(p);
    _mm256_store_si256(v, _mm256_castpd_si256(x.lo));
    _mm256_store_si256(v + 1, _mm256_castpd_si256(x.hi));
  }
  static T Set1(std::uint64_t x) {
    const D d = Bits(_mm256_set1_epi64x(static_cast<long long>(x)));
    return {d, d};
  }
  // Fill's eight coefficients: lane l holds the bits from bit + lane_bits[l]
  // of the limbs (the caller keeps them within limbs[bit / 64 + 8]).
  static __m256i Chunks4(const std::uint64_t* w, __m256i pos, __m256i mask) {
    const auto* base = reinterpret_cast<const long long*>(w);
    const __m256i index = _mm256_srli_epi64(pos, 6);
    const __m256i shift = _mm256_and_si256(pos, _mm256_set1_epi64x(63));
    const __m256i lo = _mm256_i64gather_epi64(base, index, 8);
    const __m256i hi = _mm256_i64gather_epi64(base, _mm256_add_epi64(index, _mm256_set1_epi64x(1)), 8);
    // (A shift by 64 gives 0, as a chunk that starts on a limb needs.)
    const __m256i v = _mm256_or_si256(
        _mm256_srlv_epi64(lo, shift), _mm256_sllv_epi64(hi, _mm256_sub_epi64(_mm256_set1_epi64x(64), shift)));
    return _mm256_and_si256(v, mask);
  }
  static T Chunks(const std::uint64_t* limbs, std::uint64_t bit, const T& lane_bits, const T& mask) {
    const std::uint64_t* w = limbs + bit / 64;
    const __m256i offset = _mm256_set1_epi64x(static_cast<long long>(bit % 64));
    auto half = [&](D lanes, D m) {
      return Bits(Chunks4(w, _mm256_add_epi64(offset, _mm256_castpd_si256(lanes)), _mm256_castpd_si256(m)));
    };
    return {half(lane_bits.lo, mask.lo), half(lane_bits.hi, mask.hi)};
  }
  // The 4 x 4 transpose of rows a, b, c, d.
  static void Transpose4(D& a, D& b, D& c, D& d) {
    const D t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
    const D t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(t0, t2, 0x20);
    b = _mm256_permute2f128_pd(t1, t3, 0x20);
    c = _mm256_permute2f128_pd(t0, t2, 0x31);
    d = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  static void Transpose8(T* m) {
    // Quadrants: rows 0-3 and 4-7, lanes 0-3 (lo) and 4-7 (hi); each is
    // transposed and the two off the diagonal change places.
    Transpose4(m[0].lo, m[1].lo, m[2].lo, m[3].lo);
    Transpose4(m[0].hi, m[1].hi, m[2].hi, m[3].hi);
    Transpose4(m[4].lo, m[5].lo, m[6].lo, m[7].lo);
    Transpose4(m[4].hi, m[5].hi, m[6].hi, m[7].hi);
    for (unsigned i = 0; i < 4; ++i) std::swap(m[i].hi, m[i + 4].lo);
  }
  static void Garner(const GarnerConstants& g, std::uint64_t* r1, std::uint64_t* r2,
                     std::uint64_t* r3, std::size_t i0, std::size_t i1);
};

// Every operation on one register of four lanes, then on both.
struct Lanes {
  D p, p_inv, sign, two52, c32, round;

  Lanes(std::uint64_t prime, std::uint64_t c32_word) {
    const double pd = static_cast<double>(prime);
    p = _mm256_set1_pd(pd);
    p_inv = _mm256_set1_pd(1.0 / pd);
    sign = _mm256_set1_pd(-0.0);
    two52 = _mm256_set1_pd(4503599627370496.0);
    c32 = _mm256_set1_pd(static_cast<double>(c32_word));
    round = _mm256_set1_pd(6755399441055744.0);  // 1.5 2^52
  }

  // round(x y) for |x y| < 2^51: the exact product plus 1.5 2^52, where
  // the doubles are the integers, rounded once; then less 1.5 2^52.
  D RoundProduct(D x, D y) const { return _mm256_sub_pd(_mm256_fmadd_pd(x, y, round), round); }
  // |x| <= 2p -> [-p, p]: x - copysign(p, x).
  D Fold(D x) const { return _mm256_sub_pd(x, _mm256_or_pd(_mm256_and_pd(x, sign), p)); }
  // |x| < 2^51 -> about [-p/2, p/2]: x - p round(x / p).
  D Reduce(D x) const { return _mm256_fnmadd_pd(RoundProduct(x, p_inv), p, x); }
  // a w - q p for q = round(a w / p) from wq = w / p; |a| <= 2p, |w| < p
  // give |q - a w / p| < 3/4 (w / p loses less than a quarter in a wq), so
  // the result is in [-p, p].
  D MulTable(D a, D w, D wq) const {
    const D h = _mm256_mul_pd(a, w);
    const D l = _mm256_fmsub_pd(a, w, h);
    const D q = RoundProduct(a, wq);
    return _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
  }
  // a b - q p for q = round(h / p); |a|, |b| <= p give |q - a b / p| < 3/4
  // (h and 1 / p each lose a relative 2^-53 of a value below 2^50), so the
  // result is in [-p, p].
  D Mul(D a, D b) const {
    const D h = _mm256_mul_pd(a, b);
    const D l = _mm256_fmsub_pd(a, b, h);
    const D q = RoundProduct(h, p_inv);
    return _mm256_add_pd(_mm256_fnmadd_pd(q, p, h), l);
  }
  // An integer below 2^52 given as its bits, as a double: its bits under
  // the exponent of 2^52, less 2^52.
  D FromInteger(__m256i x) const {
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, _mm256_castpd_si256(two52))), two52);
  }
  // A coefficient below 2^62: hi 2^32 + lo = hi (2^32 mod p) + lo, with
  // hi < 2^30 and lo < 2^32; in [-p, p].
  D FromChunk(D v) const {
    const __m256i x = _mm256_castpd_si256(v);
    const D lo = FromInteger(_mm256_and_si256(x, _mm256_set1_epi64x(0xffffffff)));
    const D hi = FromInteger(_mm256_srli_epi64(x, 32));
    return _mm256_add_pd(Mul(hi, c32), lo);
  }
  // [-p, p] -> the integer in [0, p), as its bits (what Garner reads).
  D Canonical(D x) const {
    D r = Reduce(x);
    r = _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), p));
    return _mm256_castsi256_pd(
        _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(r, two52)), _mm256_castpd_si256(two52)));
  }
};

// Residues as doubles in [-p, p]; tables in TableForm::kDouble.
template <>
struct Ops<Avx2> {
  using T = Avx2::T;
  Lanes d;

  explicit Ops(const PrimeTables& t) : d(t.p, (std::uint64_t{1} << 32) % t.p) {}

  T FromChunk(const T& v) const { return {d.FromChunk(v.lo), d.FromChunk(v.hi)}; }
  T Canonical(const T& x) const { return {d.Canonical(x.lo), d.Canonical(x.hi)}; }
  T Lazy(const T& x) const { return x; }  // Butterfly3 leaves all three in [-p, p]
  T MulTable(const T& x, const T& w, const T& wq) const {
    return {d.MulTable(x.lo, w.lo, wq.lo), d.MulTable(x.hi, w.hi, wq.hi)};
  }
  T Mul(const T& a, const T& b) const { return {d.Mul(a.lo, b.lo), d.Mul(a.hi, b.hi)}; }

  void Butterfly1(T& x, T& y) const {
    Butterfly1(x.lo, y.lo);
    Butterfly1(x.hi, y.hi);
  }
  void Forward(T& x, T& y, const T& w, const T& wq) const {
    Forward(x.lo, y.lo, w.lo, wq.lo);
    Forward(x.hi, y.hi, w.hi, wq.hi);
  }
  void Inverse(T& x, T& y, const T& w, const T& wq) const {
    Inverse(x.lo, y.lo, w.lo, wq.lo);
    Inverse(x.hi, y.hi, w.hi, wq.hi);
  }
  void Butterfly3(T& x0, T& x1, T& x2, const T& c, const T& cq) const {
    Butterfly3(x0.lo, x1.lo, x2.lo, c.lo, cq.lo);
    Butterfly3(x0.hi, x1.hi, x2.hi, c.hi, cq.hi);
  }

 private:
  void Butterfly1(D& x, D& y) const {
    const D u = x;
    x = d.Fold(_mm256_add_pd(u, y));
    y = d.Fold(_mm256_sub_pd(u, y));
  }
  void Forward(D& x, D& y, D w, D wq) const {
    const D u = x;
    x = d.Fold(_mm256_add_pd(u, y));
    y = d.MulTable(_mm256_sub_pd(u, y), w, wq);
  }
  void Inverse(D& x, D& y, D w, D wq) const {
    const D v = d.MulTable(y, w, wq);
    y = d.Fold(_mm256_sub_pd(x, v));
    x = d.Fold(_mm256_add_pd(x, v));
  }
  // x0 + x1 + x2, (x0 - x2) + c (x1 - x2) and (x0 - x1) - c (x1 - x2)
  // (c^2 = -1 - c), each reduced into [-p, p].
  void Butterfly3(D& x0, D& x1, D& x2, D c, D cq) const {
    const D m = d.MulTable(_mm256_sub_pd(x1, x2), c, cq);
    const D y0 = d.Reduce(_mm256_add_pd(_mm256_add_pd(x0, x1), x2));
    const D y1 = d.Reduce(_mm256_add_pd(_mm256_sub_pd(x0, x2), m));
    const D y2 = d.Reduce(_mm256_sub_pd(_mm256_sub_pd(x0, x1), m));
    x0 = y0, x1 = y1, x2 = y2;
  }
};

// Garner's steps modulo p2 and p3 on four lanes at a time in doubles,
// then the value r1 + p1 t + p1 p2 u as three limbs lane by lane (three
// 64 x 64-bit products).
void Avx2::Garner(const GarnerConstants& g, std::uint64_t* r1, std::uint64_t* r2,
                  std::uint64_t* r3, std::size_t i0, std::size_t i1) {
  const Lanes m2(g.p2, 0), m3(g.p3, 0);
  auto table = [](std::uint64_t w, std::uint64_t p) {
    return std::pair{_mm256_set1_pd(static_cast<double>(w)),
                     _mm256_set1_pd(static_cast<double>(w) / static_cast<double>(p))};
  };
  const auto [inv12, inv12q] = table(g.inv12, g.p2);
  const auto [p1m3, p1m3q] = table(g.p1m3, g.p3);
  const auto [inv123, inv123q] = table(g.inv123, g.p3);
  const unsigned __int128 p12 = static_cast<unsigned __int128>(g.p1) * g.p2;
  const auto p12_lo = static_cast<std::uint64_t>(p12), p12_hi = static_cast<std::uint64_t>(p12 >> 64);
  alignas(32) std::uint64_t t[4], u[4];
  auto load = [&](const std::uint64_t* p) {
    return m2.FromInteger(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
  };
  for (std::size_t i = i0; i < i1; i += 4) {
    const D a = load(r1 + i);
    // t = (r2 - r1) / p1 mod p2; |r2 - r1| < p1 < 2 p2.
    const D td = m2.Canonical(m2.MulTable(_mm256_sub_pd(load(r2 + i), a), inv12, inv12q));
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), _mm256_castpd_si256(td));
    // u = (r3 - r1 - p1 t) / (p1 p2) mod p3; r1 + p1 t is in (-p3, p1 + p3),
    // so the difference stays within 2 p3 in magnitude.
    const D tt = m3.FromInteger(_mm256_castpd_si256(td));
    const D s = _mm256_add_pd(a, m3.MulTable(tt, p1m3, p1m3q));
    const D ud = m3.Canonical(m3.MulTable(_mm256_sub_pd(load(r3 + i), s), inv123, inv123q));
    _mm256_store_si256(reinterpret_cast<__m256i*>(u), _mm256_castpd_si256(ud));
    for (unsigned l = 0; l < 4; ++l) {
      using u128 = unsigned __int128;
      const u128 low = r1[i + l] + static_cast<u128>(g.p1) * t[l] + static_cast<u128>(p12_lo) * u[l];
      const u128 high = (low >> 64) + static_cast<u128>(p12_hi) * u[l];
      r1[i + l] = static_cast<std::uint64_t>(low);
      r2[i + l] = static_cast<std::uint64_t>(high);
      r3[i + l] = static_cast<std::uint64_t>(high >> 64);
    }
  }
}

}  // namespace

Kernel Avx2Kernel() { return MakeKernel<Avx2>(TableForm::kDouble, kPrimes50); }

}  // namespace pl::digits::ntt::detail
