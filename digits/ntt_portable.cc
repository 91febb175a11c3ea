// The transform kernels in portable C++: eight 64-bit lanes in an array,
// the high halves of 52-bit products through one 128-bit product each, the
// low halves as 64-bit products, and Shoup's product with 64-bit quotients. Used where the processor has neither AVX-512 IFMA nor AVX2 with
// FMA, and as the reference for them in the tests.
#include "digits/ntt_kernel.h"

#include <bit>
#include <cstring>

namespace pl::digits::ntt::detail {
namespace {

struct Portable {
  struct T {
    std::uint64_t v[8];
  };
  template <class F>
  static T Map(F f) {
    T r;
    for (unsigned i = 0; i < 8; ++i) r.v[i] = f(i);
    return r;
  }
  static T Load(const std::uint64_t* p) {
    T r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  static T LoadUnaligned(const std::uint64_t* p) { return Load(p); }
  static void Store(std::uint64_t* p, const T& x) { std::memcpy(p, x.v, sizeof x.v); }
  static T Set1(std::uint64_t x) {
    return Map([&](unsigned) { return x; });
  }
  static T Add(const T& a, const T& b) {
    return Map([&](unsigned i) { return a.v[i] + b.v[i]; });
  }
  static T Sub(const T& a, const T& b) {
    return Map([&](unsigned i) { return a.v[i] - b.v[i]; });
  }
  static T And(const T& a, const T& b) {
    return Map([&](unsigned i) { return a.v[i] & b.v[i]; });
  }
  static T ShiftRight(const T& a, unsigned n) {
    return Map([&](unsigned i) { return a.v[i] >> n; });
  }
  static T ShiftLeft(const T& a, unsigned n) {
    return Map([&](unsigned i) { return a.v[i] << n; });
  }
  static T Or(const T& a, const T& b) {
    return Map([&](unsigned i) { return a.v[i] | b.v[i]; });
  }
  static T Min(const T& a, const T& b) {
    return Map([&](unsigned i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
  }
  static unsigned __int128 Product(std::uint64_t a, std::uint64_t b) {
    return static_cast<unsigned __int128>(a & kMask52) * (b & kMask52);
  }
  // The low 52 bits of a product are those of the 64-bit product: no
  // 128-bit multiplication (which ties up two registers) for them.
  static T MulLo52(const T& a, const T& b) {
    return Map([&](unsigned i) { return ((a.v[i] & kMask52) * (b.v[i] & kMask52)) & kMask52; });
  }
  static T MulHi52(const T& a, const T& b) {
    return Map([&](unsigned i) { return static_cast<std::uint64_t>(Product(a.v[i], b.v[i]) >> 52); });
  }
  // a w mod p in [0, 2p) for a < 2^64, w < p, ws = floor(w 2^64 / p)
  // (TableForm::kInteger64): one 128-bit product for the quotient, two
  // 64-bit ones for the remainder.
  static T Shoup64(const T& a, const T& w, const T& ws, const T& p) {
    return Map([&](unsigned i) {
      const auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(a.v[i]) * ws.v[i]) >> 64);
      return a.v[i] * w.v[i] - q * p.v[i];
    });
  }
  static T Chunks(const std::uint64_t* limbs, std::uint64_t bit, const T& lane_bits,
                  const T& mask) {
    return Map([&](unsigned i) {
      const std::uint64_t pos = bit + lane_bits.v[i];
      const std::uint64_t* w = limbs + pos / 64;
      const unsigned shift = pos % 64;
      const std::uint64_t hi = shift == 0 ? 0 : w[1] << (64 - shift);
      return ((w[0] >> shift) | hi) & mask.v[i];
    });
  }
  static void Transpose8(T* m) {
    for (unsigned i = 0; i < 8; ++i)
      for (unsigned j = i + 1; j < 8; ++j) std::swap(m[i].v[j], m[j].v[i]);
  }
};


// The modular arithmetic lane by lane in plain 64-bit integers, each
// operation a loop over the eight lanes: eight independent chains for the
// processor to overlap, with the twiddle in a register for all of them.
// (Left to the generic Ops, the compiler moves the lanes between vector
// and integer registers for every product.)
template <>
struct Ops<Portable> {
  using T = Portable::T;
  using u128 = unsigned __int128;
  std::uint64_t p, p2, p_inv, two50;

  explicit Ops(const PrimeTables& t) : p(t.p), p2(2 * t.p), p_inv(t.p_inv), two50(t.two50) {}

  // x - m, plus m again where that is negative, for x, m < 2^63: by the
  // sign bit, never a branch (the compiler makes a conditional choice a
  // jump, and on residues the processor guesses it wrong half the time).
  static std::uint64_t SubIfAtLeast(std::uint64_t x, std::uint64_t m) {
    const std::uint64_t t = x - m;
    return t + (m & (0 - (t >> 63)));
  }
  // x in [0, 4p) -> [0, 2p), and [0, 2p) -> [0, p).
  std::uint64_t Reduce2(std::uint64_t x) const { return SubIfAtLeast(x, p2); }
  std::uint64_t Reduce1(std::uint64_t x) const { return SubIfAtLeast(x, p); }
  // a w mod p in [0, 2p) for a < 2^64, w < p, ws = floor(w 2^64 / p).
  std::uint64_t Shoup(std::uint64_t a, std::uint64_t w, std::uint64_t ws) const {
    const auto q = static_cast<std::uint64_t>((static_cast<u128>(a) * ws) >> 64);
    return a * w - q * p;
  }
  // a b 2^-52 mod p in [0, p) for a b < 2^52 p (Montgomery's product).
  std::uint64_t Mont(std::uint64_t a, std::uint64_t b) const {
    const u128 ab = static_cast<u128>(a) * b;
    const std::uint64_t m = (static_cast<std::uint64_t>(ab) * p_inv) & kMask52;
    const std::uint64_t hi = static_cast<std::uint64_t>(ab >> 52);
    const std::uint64_t mp = static_cast<std::uint64_t>((static_cast<u128>(m) * p) >> 52);
    const std::uint64_t r = hi - mp;  // in (-p, p)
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
  T FromChunk(const T& v) const {
    T r;
    for (unsigned l = 0; l < 8; ++l)
      r.v[l] = Reduce2((v.v[l] & ((std::uint64_t{1} << 50) - 1)) + (v.v[l] >> 50) * two50);
    return r;
  }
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
}  // namespace

Kernel PortableKernel() { return MakeKernel<Portable>(TableForm::kInteger64); }

}  // namespace pl::digits::ntt::detail
