// The transform kernels on AVX-512 with the 52-bit integer multiply-add
// instructions (IFMA): one 512-bit register holds the eight lanes. This file
// alone is compiled for those instructions; ntt.cc calls it only after
// checking that the processor has them.
#include "digits/ntt_kernel.h"

#include <immintrin.h>

namespace pl::digits::ntt::detail {
namespace {

struct Avx512 {
  using T = __m512i;
  static T Load(const std::uint64_t* p) { return _mm512_load_si512(p); }
  static T LoadUnaligned(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  static void Store(std::uint64_t* p, T x) { _mm512_store_si512(p, x); }
  static T Set1(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
  static T Add(T a, T b) { return _mm512_add_epi64(a, b); }
  static T Sub(T a, T b) { return _mm512_sub_epi64(a, b); }
  static T And(T a, T b) { return _mm512_and_si512(a, b); }
  static T ShiftRight(T a, unsigned n) { return _mm512_srli_epi64(a, n); }
  static T ShiftLeft(T a, unsigned n) { return _mm512_slli_epi64(a, n); }
  static T Or(T a, T b) { return _mm512_or_si512(a, b); }
  static T Min(T a, T b) { return _mm512_min_epu64(a, b); }
  static T MulLo52(T a, T b) { return _mm512_madd52lo_epu64(_mm512_setzero_si512(), a, b); }
  static T MulHi52(T a, T b) { return _mm512_madd52hi_epu64(_mm512_setzero_si512(), a, b); }
  static T Chunks(const std::uint64_t* limbs, std::uint64_t bit, T lane_bits, T mask) {
    const std::uint64_t* w = limbs + bit / 64;
    const T pos = _mm512_add_epi64(Set1(bit % 64), lane_bits);
    const T index = _mm512_srli_epi64(pos, 6);  // 0..7: the limb after w
    const T shift = _mm512_and_si512(pos, Set1(63));
    const T lo = _mm512_permutexvar_epi64(index, _mm512_loadu_si512(w));
    const T hi = _mm512_permutexvar_epi64(index, _mm512_loadu_si512(w + 1));
    // (A shift by 64 gives 0, as a chunk that starts on a limb needs.)
    const T v = _mm512_or_si512(_mm512_srlv_epi64(lo, shift),
                                _mm512_sllv_epi64(hi, _mm512_sub_epi64(Set1(64), shift)));
    return _mm512_and_si512(v, mask);
  }
  static void Transpose8(T* m) {
    // Pairs of rows, then pairs of pairs, then halves.
    T t[8];
    for (unsigned i = 0; i < 8; i += 2) {
      t[i] = _mm512_unpacklo_epi64(m[i], m[i + 1]);
      t[i + 1] = _mm512_unpackhi_epi64(m[i], m[i + 1]);
    }
    const T lo4 = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const T hi4 = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    T u[8];
    for (unsigned i = 0; i < 8; i += 4) {
      for (unsigned k = 0; k < 2; ++k) {
        u[i + k] = _mm512_permutex2var_epi64(t[i + k], lo4, t[i + k + 2]);
        u[i + k + 2] = _mm512_permutex2var_epi64(t[i + k], hi4, t[i + k + 2]);
      }
    }
    const T lo8 = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const T hi8 = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
    for (unsigned k = 0; k < 4; ++k) {
      m[k] = _mm512_permutex2var_epi64(u[k], lo8, u[k + 4]);
      m[k + 4] = _mm512_permutex2var_epi64(u[k], hi8, u[k + 4]);
    }
  }
};

}  // namespace

Kernel Avx512Kernel() { return MakeKernel<Avx512>(TableForm::kInteger, kPrimes50); }

}  // namespace pl::digits::ntt::detail
