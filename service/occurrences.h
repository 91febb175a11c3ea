// occurrences.h: what the pages ask about the occurrences of a digit string
// beyond the index's single queries (pi_index.h): the next few, the ones
// before a place, and the occurrence at a place among the others (which one
// it is, the one before, whether one follows). Each is composed from
// FindFirst, Count and Before with a bound on its work whatever the string,
// the place and the number of digits.
//
//   auto next = PlacesAfter(index, "926", 5, 100);     // up to 100 places after 5
//   Neighbours at = NeighboursOf(index, "926", next[0], index.Count("926"));
//   // at.rank == 2, at.previous == 5, at.has_next
//
// Places count from 1; a string must be 1 to 1000 digits (the caller checks).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "service/pi_index.h"

namespace pl::service {

// Up to `want` places greater than `after` at which `q` occurs, ascending:
// at most `want` FindFirst calls.
std::vector<std::uint64_t> PlacesAfter(const PiIndex& index, std::string_view q, std::uint64_t after,
                                       std::size_t want);

// The last `want` places before `before`, ascending (all of them when there
// are fewer). Found by walking forward with FindFirst from windows that end
// where the last began, each twice as wide as the one before, the first as
// wide as `want` average gaps and a half. `complete` is false when that
// would take more than `max_calls` FindFirst calls (the digits are much
// denser just there than on average); `places` is then empty.
struct PlacesBack {
  std::vector<std::uint64_t> places;
  bool complete = true;
};
PlacesBack PlacesBefore(const PiIndex& index, std::string_view q, std::uint64_t before, std::size_t want,
                        std::size_t max_calls);

// The occurrence of `q` at `place` among the others, counting overlaps as
// Count does (`count` is Count(q)): which one it is (1 for the first), the
// place of the one before (0 when there is none), and whether one follows.
// One PiIndex::Before: exact, and bounded whatever the string and the place.
struct Neighbours {
  std::uint64_t rank = 0;
  std::uint64_t previous = 0;
  bool has_next = false;
};
Neighbours NeighboursOf(const PiIndex& index, std::string_view q, std::uint64_t place, std::uint64_t count);

}  // namespace pl::service
