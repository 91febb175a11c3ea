// digit_scan.h: counting and finding a short string in a stretch of the
// digits by looking at every start, sixteen starts at a time where SSE2 is
// there (every x86-64), for the stretches too short to be worth the index
// (PiIndex::Before scans at most half a block from a checkpoint).
//
//   std::uint64_t n = pl::service::CountIn("1111", "11");   // 3
//   std::size_t at = pl::service::LastIn("926926", "926");  // 3
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pl::service {

// How many times `q` begins in `d` and lies wholly within it (overlaps
// counted).
std::uint64_t CountIn(std::string_view d, std::string_view q);

// Where in `d` the last occurrence of `q` that lies wholly within it
// begins; npos when there is none. The stretch is read from its end, so
// the work grows with the distance to that occurrence.
std::size_t LastIn(std::string_view d, std::string_view q);

}  // namespace pl::service
