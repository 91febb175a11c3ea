// The transform kernels in portable C++: eight 64-bit lanes in an array,
// the high halves of 52-bit products through one 128-bit product each, the
// low halves as 64-bit products, and Shoup's product with 64-bit quotients. Used where the processor has neither AVX-512 IFMA nor AVX2 with
// FMA, and as the reference for them in the tests.
#include "digits/ntt_kernel.h"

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

}  // namespace

Kernel PortableKernel() { return MakeKernel<Portable>(TableForm::kInteger64); }

}  // namespace pl::digits::ntt::detail
