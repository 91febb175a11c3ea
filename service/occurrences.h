// occurrences.h: what the pages ask about the occurrences of a digit string
// beyond the index's single queries (pi_index.h): the next few, the one
// before a place, the ones before a place, and which occurrence a place is.
// Each is composed from FindFirst, Count and DigitsAt with a bound on its
// work whatever the string, the place and the number of digits.
//
//   auto next = PlacesAfter(index, "926", 5, 100);     // up to 100 places after 5
//   std::uint64_t prev = PlaceBefore(index, "926", 2000);
//   Rank r = OccurrenceRank(index, "926", next[0], index.Count("926"));
//   // r.k == 2, r.exact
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

// The last place before `before` at which `q` occurs; 0 when there is none.
// First as PlacesBefore(.., 1, kNearCalls) below, which walks a window a
// couple of average gaps wide and widens it; should that take more calls
// (the digits much denser there than on average), by bisection:
// FindFirst(q, a), the first place after a, never falls as a grows, so the
// largest a whose answer still lies before `before` takes at most
// log2(before) + 1 more FindFirst calls.
inline constexpr std::size_t kNearCalls = 32;
std::uint64_t PlaceBefore(const PiIndex& index, std::string_view q, std::uint64_t before);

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

// Which occurrence of `q` the one at `place` is (1 for the first), counting
// overlaps, as Count does; `count` is Count(q). Exact when it can be counted
// with bounded work:
//   - walking from the first occurrence, when the count or the estimate says
//     `place` is among the first `walk`;
//   - walking from `place` to the last, when it is among the last `walk`;
//   - scanning the digits before `place`, when there are at most
//     `scan_digits` of them and `q` has at most `scan_max_length` digits
//     (at most 16; longer strings are rare: the walks find them); sixteen
//     places at a time with SSE2.
// Otherwise an estimate from the average density, place * count / N,
// within 1..count, with `exact` false.
struct Rank {
  std::uint64_t k = 0;
  bool exact = false;
};
struct RankLimits {
  std::uint64_t walk = 128;
  std::uint64_t scan_digits = 1000000;
  std::size_t scan_max_length = 8;
};
Rank OccurrenceRank(const PiIndex& index, std::string_view q, std::uint64_t place, std::uint64_t count,
                    RankLimits limits = {});

// The occurrence at `place` among the others: which one it is, the place of
// the one before (0 when there is none), and whether one follows. A string
// that occurs at most `limits.walk` times is walked from its first
// occurrence to `place` (exact, and the one before is met on the way); else
// OccurrenceRank, then PlaceBefore unless it is the first. Whether one
// follows comes from the rank and the count when the rank is exact, else
// from one FindFirst.
struct Neighbours {
  Rank rank;
  std::uint64_t previous = 0;
  bool has_next = false;
};
Neighbours NeighboursOf(const PiIndex& index, std::string_view q, std::uint64_t place, std::uint64_t count,
                        RankLimits limits = {});

}  // namespace pl::service
