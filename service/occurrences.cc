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

Neighbours NeighboursOf(const PiIndex& index, std::string_view q, std::uint64_t place, std::uint64_t count) {
  const Preceding before = index.Before(q, place);
  return {before.count + 1, before.last, before.count + 1 < count};
}

}  // namespace pl::service
