// The transform kernels in portable C++: eight 64-bit lanes in an array,
// residues modulo two primes between 2^61 and 2^62 (kPrimes62) as integers
// lazily in [0, 2p), Shoup's product with 64-bit quotients for the table
// twiddles and Montgomery's with 2^64 for the rest, each one 128-bit
// product and two 64-bit ones. A modular product costs the same as with
// primes below 2^50, but two such primes carry coefficients of about 50 to
// 61 bits where three below 2^50 carry 62: fewer transform points per bit.
// Used where the processor has neither AVX-512 IFMA nor AVX2 with FMA.
#include "digits/ntt_kernel.h"

#include <bit>
#include <cstring>

namespace pl::digits::ntt::detail {
namespace {

using u128 = unsigned __int128;

// The lanes for the passes of ntt_kernel.h, which only move them: all
// arithmetic on residues is in Ops<Portable> below.
struct Portable {
  struct T {
    std::uint64_t v[8];
  };
  static T Load(const std::uint64_t* p) {
    T r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static T LoadUnaligned(const std::uint64_t* p) { return Load(p); }
  static void Store(std::uint64_t* p, const T& x) { std::memcpy(p, x.v, sizeof x.v); }
  static T Set1(std::uint64_t x) {
    T r;
    for (unsigned i = 0; i < 8; ++i) r.v[i] = x;
    return r;
  }
  static T Chunks(const std::uint64_t* limbs, std::uint64_t bit, const T& lane_bits,
                  const T& mask) {
    T r;
    for (unsigned i = 0; i < 8; ++i) {
      const std::uint64_t pos = bit + lane_bits.v[i];
      const std::uint64_t* w = limbs + pos / 64;
      const unsigned shift = pos % 64;
      const std::uint64_t hi = shift == 0 ? 0 : w[1] << (64 - shift);
      r.v[i] = ((w[0] >> shift) | hi) & mask.v[i];
    }
    return r;
  }
  static void Transpose8(T* m) {
    for (unsigned i = 0; i < 8; ++i)
      for (unsigned j = i + 1; j < 8; ++j) std::swap(m[i].v[j], m[j].v[i]);
  }
  static void Garner(const GarnerConstants& g, std::uint64_t* r1, std::uint64_t* r2,
                     std::uint64_t* r3, std::size_t i0, std::size_t i1);
};

// x - m, plus m again where that is negative, for m < 2^63 and
// x < m + 2^63: by the sign bit, never a branch (the compiler makes a
// conditional choice a jump, and on residues the processor guesses it wrong
// half the time).
inline std::uint64_t SubIfAtLeast(std::uint64_t x, std::uint64_t m) {
  const std::uint64_t t = x - m;
  return t + (m & (0 - (t >> 63)));
}
// a w mod p in [0, 2p) for a < 2^64, w < p < 2^63, ws = floor(w 2^64 / p):
// the quotient's estimate from one 128-bit product, the remainder from two
// 64-bit ones.
inline std::uint64_t ShoupProduct(std::uint64_t a, std::uint64_t w, std::uint64_t ws, std::uint64_t p) {
  const auto q = static_cast<std::uint64_t>((static_cast<u128>(a) * ws) >> 64);
  return a * w - q * p;
}

// The modular arithmetic lane by lane in plain 64-bit integers, each
// operation a loop over the eight lanes: eight independent chains for the
// processor to overlap, with the twiddle in a register for all of them.
// (Left to the generic Ops, the compiler moves the lanes between vector
// and integer registers for every product.)
template <>
struct Ops<Portable> {
  using T = Portable::T;
  std::uint64_t p, p2, p_inv;

  explicit Ops(const PrimeTables& t) : p(t.p), p2(2 * t.p), p_inv(t.p_inv) {}

  // x in [0, 4p) -> [0, 2p), and [0, 2p) -> [0, p) (4p < 2^64).
  std::uint64_t Reduce2(std::uint64_t x) const { return SubIfAtLeast(x, p2); }
  std::uint64_t Reduce1(std::uint64_t x) const { return SubIfAtLeast(x, p); }
  std::uint64_t Shoup(std::uint64_t a, std::uint64_t w, std::uint64_t ws) const {
    return ShoupProduct(a, w, ws, p);
  }
  // a b 2^-64 mod p in [0, p) for a b < 2^64 p (Montgomery's product; the
  // low halves of a b and m p are equal, so the difference of the high
  // halves is exact).
  std::uint64_t Mont(std::uint64_t a, std::uint64_t b) const {
    const u128 ab = static_cast<u128>(a) * b;
    const std::uint64_t m = static_cast<std::uint64_t>(ab) * p_inv;
    const std::uint64_t mp = static_cast<std::uint64_t>((static_cast<u128>(m) * p) >> 64);
    const std::uint64_t r = static_cast<std::uint64_t>(ab >> 64) - mp;  // in (-p, p)
    return r + (p & (0 - (r >> 63)));
  }

  // The butterflies on one lane.
  void Butterfly1(std::uint64_t& x, std::uint64_t& y) const {
    const std::uint64_t u = x;
    x = Reduce2(u + y);
    y = Reduce2(u - y + p2);
  }
  void Forward(std::uint64_t& x, std::uint64_t& y, std::uint64_t w, std::uint64_t ws) const {
    const std::uint64_t u = x;
    x = Reduce2(u + y);
    y = Shoup(u - y + p2, w, ws);
  }
  void Inverse(std::uint64_t& x, std::uint64_t& y, std::uint64_t w, std::uint64_t ws) const {
    const std::uint64_t v = Shoup(y, w, ws);
    y = Reduce2(x - v + p2);
    x = Reduce2(x + v);
  }

  // The operations of the passes (see the generic Ops), lane by lane. The
  // table twiddles w, ws (and c, cs) are the same in every lane.
  // A chunk of at most 61 bits (kPrimes62) is already below p.
  T FromChunk(const T& v) const { return v; }
  T Canonical(const T& x) const {
    T r;
    for (unsigned l = 0; l < 8; ++l) r.v[l] = Reduce1(x.v[l]);
    return r;
  }
  T Lazy(const T& x) const {
    T r;
    for (unsigned l = 0; l < 8; ++l) r.v[l] = Reduce2(x.v[l]);
    return r;
  }
  T MulTable(const T& x, const T& w, const T& ws) const {
    T r;
    for (unsigned l = 0; l < 8; ++l) r.v[l] = Shoup(x.v[l], w.v[0], ws.v[0]);
    return r;
  }
  T Mul(const T& a, const T& b) const {
    T r;
    for (unsigned l = 0; l < 8; ++l) r.v[l] = Mont(a.v[l], b.v[l]);
    return r;
  }
  void Butterfly1(T& x, T& y) const {
    for (unsigned l = 0; l < 8; ++l) Butterfly1(x.v[l], y.v[l]);
  }
  void Forward(T& x, T& y, const T& w, const T& ws) const {
    for (unsigned l = 0; l < 8; ++l) Forward(x.v[l], y.v[l], w.v[0], ws.v[0]);
  }
  void Inverse(T& x, T& y, const T& w, const T& ws) const {
    for (unsigned l = 0; l < 8; ++l) Inverse(x.v[l], y.v[l], w.v[0], ws.v[0]);
  }
  void Butterfly3(T& x0, T& x1, T& x2, const T& c, const T& cs) const {
    for (unsigned l = 0; l < 8; ++l) {
      const std::uint64_t a = x0.v[l], b = x1.v[l], d = x2.v[l];
      const std::uint64_t m = Shoup(b + p2 - d, c.v[0], cs.v[0]);
      x0.v[l] = Reduce2(Reduce2(a + b) + d);
      x1.v[l] = Reduce2(a + p2 - d) + m;
      x2.v[l] = Reduce2(a + p2 - b) + p2 - m;
    }
  }
};

// The radix-2 transforms of ntt_kernel.h with the lanes innermost: the two
// stages of a step go through one lane at a time, so that its four values
// and three twiddles stay in registers (eight lanes of four values do not
// fit in the sixteen general registers).
template <>
void Forward<Portable>(const Ops<Portable>& o, Portable::T* a, std::size_t len,
                       const std::uint64_t* w, const std::uint64_t* ws) {
  std::size_t h = len / 2;
  if (std::countr_zero(len) % 2 == 1) {
    for (std::size_t s = 0; s < len; s += 2 * h)
      for (std::size_t j = 0; j < h; ++j)
        for (unsigned l = 0; l < 8; ++l)
          o.Forward(a[s + j].v[l], a[s + j + h].v[l], w[h + j], ws[h + j]);
    h /= 2;
  }
  for (; h >= 2; h /= 4) {
    const std::size_t q = h / 2;
    for (std::size_t s = 0; s < len; s += 2 * h) {
      Portable::T* p = a + s;
      for (std::size_t j = 0; j < q; ++j) {
        std::uint64_t* v0 = p[j].v;
        std::uint64_t* v1 = p[j + q].v;
        std::uint64_t* v2 = p[j + h].v;
        std::uint64_t* v3 = p[j + h + q].v;
        const std::uint64_t w1 = w[h + j], w1s = ws[h + j];
        const std::uint64_t w2 = w[h + q + j], w2s = ws[h + q + j];
        const std::uint64_t w3 = w[q + j], w3s = ws[q + j];
        if (j == 0) {  // three of the four twiddles are 1
          for (unsigned l = 0; l < 8; ++l) {
            std::uint64_t x0 = v0[l], x1 = v1[l], x2 = v2[l], x3 = v3[l];
            o.Butterfly1(x0, x2);
            o.Forward(x1, x3, w2, w2s);
            o.Butterfly1(x0, x1);
            o.Butterfly1(x2, x3);
            v0[l] = x0, v1[l] = x1, v2[l] = x2, v3[l] = x3;
          }
          continue;
        }
        for (unsigned l = 0; l < 8; ++l) {
          std::uint64_t x0 = v0[l], x1 = v1[l], x2 = v2[l], x3 = v3[l];
          o.Forward(x0, x2, w1, w1s);
          o.Forward(x1, x3, w2, w2s);
          o.Forward(x0, x1, w3, w3s);
          o.Forward(x2, x3, w3, w3s);
          v0[l] = x0, v1[l] = x1, v2[l] = x2, v3[l] = x3;
        }
      }
    }
  }
}

template <>
void Inverse<Portable>(const Ops<Portable>& o, Portable::T* a, std::size_t len,
                       const std::uint64_t* w, const std::uint64_t* ws) {
  std::size_t h = 1;
  for (; 4 * h <= len; h *= 4) {
    for (std::size_t s = 0; s < len; s += 4 * h) {
      Portable::T* p = a + s;
      for (std::size_t j = 0; j < h; ++j) {
        std::uint64_t* v0 = p[j].v;
        std::uint64_t* v1 = p[j + h].v;
        std::uint64_t* v2 = p[j + 2 * h].v;
        std::uint64_t* v3 = p[j + 3 * h].v;
        const std::uint64_t w1 = w[h + j], w1s = ws[h + j];
        const std::uint64_t w2 = w[2 * h + j], w2s = ws[2 * h + j];
        const std::uint64_t w3 = w[3 * h + j], w3s = ws[3 * h + j];
        if (j == 0) {  // three of the four twiddles are 1
          for (unsigned l = 0; l < 8; ++l) {
            std::uint64_t x0 = v0[l], x1 = v1[l], x2 = v2[l], x3 = v3[l];
            o.Butterfly1(x0, x1);
            o.Butterfly1(x2, x3);
            o.Butterfly1(x0, x2);
            o.Inverse(x1, x3, w3, w3s);
            v0[l] = x0, v1[l] = x1, v2[l] = x2, v3[l] = x3;
          }
          continue;
        }
        for (unsigned l = 0; l < 8; ++l) {
          std::uint64_t x0 = v0[l], x1 = v1[l], x2 = v2[l], x3 = v3[l];
          o.Inverse(x0, x1, w1, w1s);
          o.Inverse(x2, x3, w1, w1s);
          o.Inverse(x0, x2, w2, w2s);
          o.Inverse(x1, x3, w3, w3s);
          v0[l] = x0, v1[l] = x1, v2[l] = x2, v3[l] = x3;
        }
      }
    }
  }
  if (h < len) {  // an odd number of stages: the last one alone
    for (std::size_t j = 0; j < h; ++j)
      for (unsigned l = 0; l < 8; ++l) o.Inverse(a[j].v[l], a[j + h].v[l], w[h + j], ws[h + j]);
  }
}
// Garner's form for the two primes: r1 + p1 t with
// t = (r2 - r1) / p1 mod p2, below p1 p2 < 2^124, as two limbs.
void Portable::Garner(const GarnerConstants& g, std::uint64_t* r1, std::uint64_t* r2,
                      std::uint64_t*, std::size_t i0, std::size_t i1) {
  const std::uint64_t p1 = g.p1, p2 = g.p2;
  for (std::size_t i = i0; i < i1; ++i) {
    const std::uint64_t a = r1[i];
    // (r2 - r1) mod p2 plus p2, in (0, 2 p2): r1 < p1 < 2 p2.
    const std::uint64_t d = r2[i] + p2 - SubIfAtLeast(a, p2);
    const std::uint64_t t = SubIfAtLeast(ShoupProduct(d, g.inv12, g.inv12s64, p2), p2);
    const u128 v = a + static_cast<u128>(p1) * t;
    r1[i] = static_cast<std::uint64_t>(v);
    r2[i] = static_cast<std::uint64_t>(v >> 64);
  }
}

}  // namespace

Kernel PortableKernel() { return MakeKernel<Portable>(TableForm::kInteger64, kPrimes62); }

}  // namespace pl::digits::ntt::detail
