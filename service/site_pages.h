// site_pages.h: what the service shows to people in a browser beyond the
// values that the desktop program cuts out of its two pages: the home page
// with its help, the list of the places of a string, and what the two
// lookup pages show below their time line (how often the string occurs,
// which occurrence this is, the first, previous and next, the digits around
// in blocks of ten, the stretches before and after a place).
//
// Every answer here costs a bounded amount of work (occurrences.h), and
// carries none of the value markers of text/page_markers.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/digits_origin.h"
#include "service/pages.h"
#include "service/pi_index.h"

namespace pl::service {

// The most places the list page shows at once.
inline constexpr std::size_t kPlacesPerPage = 100;
// The stretch of digits that the place page steps by.
inline constexpr std::uint64_t kStretchDigits = 100;

// GET /: the two forms, then the help: what the digits are, how they were
// computed and checked (from `origin`), and the JSON API with a live example
// of each call.
Reply HomePage(const PiIndex& index, const DigitsOrigin& origin);

// GET /list.do?number=D[&after=P]: the first kPlacesPerPage places after P
// (0 when absent) at which D occurs; /list.do?number=D&before=P: the last
// kPlacesPerPage places before P (the previous page, worked out only when
// asked for: PlacesBefore with at most 4 x kPlacesPerPage FindFirst calls,
// else a page that says so). Links to the first, previous and next page.
// 400 for a bad number, after or before (or both of the last two), as the
// lookup pages.
Reply ListPage(const PiIndex& index, std::string_view query);

// Appends the position page's part below its time line, for `number`
// found at `place`: "共出现 N 次", "第 k 次", the links to the first, previous
// and next occurrence and to the list, the digits around with the match
// marked.
void PutPositionMore(std::string& out, const PiIndex& index, std::string_view number, std::uint64_t place);

// Appends the place page's part below its time line: links to the stretch
// before and after (kStretchDigits on), the digits around with the place
// marked.
void PutPlaceMore(std::string& out, const PiIndex& index, std::uint64_t place);

// The page for a digit string that does not occur after `after` (status
// 200, no marker): says so, and when it does occur earlier, how often and
// where to look.
Reply NotFoundPage(const PiIndex& index, std::string_view number, std::uint64_t after);

}  // namespace pl::service
