#include "service/digit_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pl::service {
namespace {

#if defined(__SSE2__)
// q's bytes, each repeated in all sixteen lanes (q has at most 16 digits).
struct Wanted {
  explicit Wanted(std::string_view q) : len(q.size()) {
    for (std::size_t j = 0; j < len; ++j) byte[j] = _mm_set1_epi8(q[j]);
  }
  // Lane i is all ones when q begins at p[i]; reads p[0 .. 15 + len - 1].
  __m128i Match(const char* p) const {
    __m128i match = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byte[0]);
    for (std::size_t j = 1; j < len; ++j) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      match = _mm_and_si128(match, _mm_cmpeq_epi8(bytes, byte[j]));
    }
    return match;
  }
  std::size_t len;
  __m128i byte[16];
};
#endif

}  // namespace

// Each start's match (0 or -1) is subtracted from a byte counter that is
// summed up before it can wrap; the last few starts, and every start of a
// string of more than 16 digits, one by one.
std::uint64_t CountIn(std::string_view d, std::string_view q) {
  if (q.empty() || d.size() < q.size()) return 0;
  const std::size_t starts = d.size() - q.size() + 1;
  std::uint64_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (q.size() <= 16) {
    const Wanted want(q);
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = zero, sums = zero;
    int pending = 0;
    // The loads reach d[i + 15 + q.size() - 1] < d.size() while i + 16 <= starts.
    for (; i + 16 <= starts; i += 16) {
      counts = _mm_sub_epi8(counts, want.Match(d.data() + i));
      if (++pending == 255) {
        sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, zero));
        counts = zero;
        pending = 0;
      }
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, zero));
    n += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < starts; ++i) n += d.compare(i, q.size(), q) == 0 ? 1 : 0;
  return n;
}

// The starts from the end: the last few one by one, then sixteen at a time
// down to the first sixteen, the highest match of a block of sixteen being
// the last; what is left at the front one by one again.
std::size_t LastIn(std::string_view d, std::string_view q) {
  if (q.empty() || d.size() < q.size()) return std::string_view::npos;
  std::size_t starts = d.size() - q.size() + 1;  // the starts not yet looked at: 0 .. starts - 1
#if defined(__SSE2__)
  if (q.size() <= 16 && starts >= 16) {
    for (std::size_t i = starts; i-- > starts - starts % 16;) {
      if (d.compare(i, q.size(), q) == 0) return i;
    }
    starts -= starts % 16;
    const Wanted want(q);
    while (starts >= 16) {
      starts -= 16;
      const int mask = _mm_movemask_epi8(want.Match(d.data() + starts));
      if (mask != 0) return starts + static_cast<std::size_t>(31 - __builtin_clz(static_cast<unsigned>(mask)));
    }
    return std::string_view::npos;  // starts is 0
  }
#endif
  for (std::size_t i = starts; i-- > 0;) {
    if (d.compare(i, q.size(), q) == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace pl::service
