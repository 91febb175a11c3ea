#include "service/occurrences.h"

#include <algorithm>
#include <limits>

namespace pl::service {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// a * b, or the largest value when that does not fit.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }

// The average distance between two occurrences: N / count, at least 1.
std::uint64_t AverageGap(const PiIndex& index, std::uint64_t count) {
  return count == 0 ? index.size() : std::max<std::uint64_t>(1, index.size() / count);
}

// How many times `q` begins before `place` (at places 1..place-1), by
// scanning the digits.
std::uint64_t CountBefore(const PiIndex& index, std::string_view q, std::uint64_t place) {
  if (place < 2) return 0;
  // The starts 1..place-1 and the digits of a match there.
  const std::string_view d = index.DigitsAt(1, place - 2 + q.size());
  if (q.size() == 1) return static_cast<std::uint64_t>(std::count(d.begin(), d.end(), q[0]));
  std::uint64_t n = 0;
  for (std::size_t s = d.find(q); s != std::string_view::npos; s = d.find(q, s + 1)) ++n;
  return n;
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
