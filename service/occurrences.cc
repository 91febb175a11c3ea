#include "service/occurrences.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pl::service {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// a * b, or the largest value when that does not fit.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// The average distance between two occurrences: N / count, at least 1.
std::uint64_t AverageGap(const PiIndex& index, std::uint64_t count) {
  return count == 0 ? index.size() : std::max<std::uint64_t>(1, index.size() / count);
}

// How many times `q` begins in `d` and lies wholly within it. Sixteen
// starts at a time where SSE2 is there (every x86-64) and q has at most 16
// digits: the bytes at each offset of q compared at once, each start's
// match (0 or -1) subtracted from a byte counter that is summed up before
// it can wrap; the last few starts, and every start elsewhere, one by one.
std::uint64_t CountIn(std::string_view d, std::string_view q) {
  if (q.empty() || d.size() < q.size()) return 0;
  const std::size_t starts = d.size() - q.size() + 1;
  std::uint64_t n = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (q.size() <= 16) {
    __m128i want[16];
    for (std::size_t j = 0; j < q.size(); ++j) want[j] = _mm_set1_epi8(q[j]);
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = zero, sums = zero;
    int pending = 0;
    // The loads reach d[i + 15 + q.size() - 1] < d.size() while i + 16 <= starts.
    for (; i + 16 <= starts; i += 16) {
      __m128i match = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i)), want[0]);
      for (std::size_t j = 1; j < q.size(); ++j) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.data() + i + j));
        match = _mm_and_si128(match, _mm_cmpeq_epi8(bytes, want[j]));
      }
      counts = _mm_sub_epi8(counts, match);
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

// How many times `q` begins before `place` (at places 1..place-1), by
// scanning the digits.
std::uint64_t CountBefore(const PiIndex& index, std::string_view q, std::uint64_t place) {
  if (place < 2) return 0;
  // The starts 1..place-1 and the digits of a match there.
  return CountIn(index.DigitsAt(1, place - 2 + q.size()), q);
}

}  // namespace

std::vector<std::uint64_t> PlacesAfter(const PiIndex& index, std::string_view q, std::uint64_t after,
                                       std::size_t want) {
  std::vector<std::uint64_t> places;
  for (std::uint64_t p = after; places.size() < want;) {
    p = index.FindFirst(q, p);
    if (p == 0) break;
    places.push_back(p);
  }
  return places;
}

std::uint64_t PlaceBefore(const PiIndex& index, std::string_view q, std::uint64_t before) {
  const PlacesBack near = PlacesBefore(index, q, before, 1, kNearCalls);
  if (near.complete) return near.places.empty() ? 0 : near.places.back();
  // The first place after a, if it lies before `before`; else 0.
  auto before_it = [&](std::uint64_t a) {
    const std::uint64_t p = index.FindFirst(q, a);
    return p != 0 && p < before ? p : 0;
  };
  std::uint64_t lo = 0, hi = before - 1;  // before_it(lo) != 0; before_it(hi) == 0
  std::uint64_t found = before_it(lo);
  if (found == 0) return 0;
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (const std::uint64_t p = before_it(mid)) {
      lo = mid;
      found = p;
    } else {
      hi = mid;
    }
  }
  return found;
}

PlacesBack PlacesBefore(const PiIndex& index, std::string_view q, std::uint64_t before, std::size_t want,
                        std::size_t max_calls) {
  PlacesBack back;
  if (before < 2 || want == 0) return back;
  std::uint64_t width = SaturatingMul(AverageGap(index, index.Count(q)), want + want / 2 + 1);
  std::uint64_t covered = before - 1;  // every place in (covered, before) is in back.places
  std::size_t calls = 0;
  while (true) {
    const std::uint64_t from = covered > width ? covered - width : 0;
    std::vector<std::uint64_t> window;  // the places in (from, covered]
    for (std::uint64_t p = from;;) {
      if (calls == max_calls) return PlacesBack{{}, false};
      ++calls;
      p = index.FindFirst(q, p);
      if (p == 0 || p > covered) break;
      window.push_back(p);
    }
    back.places.insert(back.places.begin(), window.begin(), window.end());
    if (back.places.size() >= want) {
      back.places.erase(back.places.begin(), back.places.end() - static_cast<std::ptrdiff_t>(want));
      return back;
    }
    if (from == 0) return back;  // fewer than `want` before it: all of them
    covered = from;
    width = SaturatingMul(width, 2);
  }
}

Rank OccurrenceRank(const PiIndex& index, std::string_view q, std::uint64_t place, std::uint64_t count,
                    RankLimits limits) {
  const std::uint64_t n = index.size();
  const long double share = static_cast<long double>(place) / static_cast<long double>(n);
  const std::uint64_t estimate =
      std::clamp<std::uint64_t>(static_cast<std::uint64_t>(share * static_cast<long double>(count) + 0.5L), 1,
                                std::max<std::uint64_t>(count, 1));
  if (count <= limits.walk || estimate <= limits.walk / 2) {
    std::uint64_t p = 0;
    for (std::uint64_t k = 1; k <= limits.walk; ++k) {
      p = index.FindFirst(q, p);
      if (p == 0 || p > place) break;
      if (p == place) return {k, true};
    }
  }
  if (count - std::min(count, estimate) <= limits.walk / 2) {
    std::uint64_t p = place;
    for (std::uint64_t later = 0; later <= limits.walk; ++later) {
      p = index.FindFirst(q, p);
      if (p == 0) {
        if (later < count) return {count - later, true};
        break;
      }
    }
  }
  if (q.size() <= limits.scan_max_length && place - 1 <= limits.scan_digits) {
    return {CountBefore(index, q, place) + 1, true};
  }
  return {estimate, false};
}

Neighbours NeighboursOf(const PiIndex& index, std::string_view q, std::uint64_t place, std::uint64_t count,
                        RankLimits limits) {
  Neighbours around;
  if (count <= limits.walk) {
    std::uint64_t k = 1;
    for (std::uint64_t p = index.FindFirst(q); p != 0 && p < place; p = index.FindFirst(q, p)) {
      around.previous = p;
      ++k;
    }
    around.rank = {k, true};
  } else {
    around.rank = OccurrenceRank(index, q, place, count, limits);
    if (!(around.rank.exact && around.rank.k == 1)) around.previous = PlaceBefore(index, q, place);
  }
  around.has_next = around.rank.exact ? around.rank.k < count : index.FindFirst(q, place) != 0;
  return around;
}

}  // namespace pl::service
