// page_markers.h: the fixed markers around the values of the pi-digit
// service's two lookup pages (getNextIndex.do and getNumber.do), held once
// for the two sides that depend on them: the window's handlers, which cut
// the values out (app/lookup.cc), and the service's tests, which read the
// service's own pages the same way (service/tests/pages_test.cc).
//
//   <p>数字 926 在小数点后第<strong class="text-primary">5</strong>位</p>
//   <p>附近的数字：<span>1415</span><strong>926</strong><span>53589793238462643383</span></p>
//   <p>执行功能用时<strong class="text-primary">0.000012</strong>秒</p>
//
//   <p>小数点后第<strong class="text-primary">5</strong>位</p>
//   <p>数字是：<span>1415</span><strong class = "text-primary">9</strong><span>26535897932384626433</span></p>
//
//   pl::Text page = pl::Utf8ToCp936(body);  // as the window's page box holds it
//   pl::Text time = pl::ValueBetweenMarkers(page, pl::page_markers::kTimeStart, pl::page_markers::kValueEnd);
//
// Each marker is written once, as the UTF-8 bytes the service sends. A u8
// literal keeps those bytes whatever -fexec-charset the including folder is
// compiled with (code page 936 in text/ web/ app/, UTF-8 in service/), so
// every includer sees the same values; each side then asks for the form it
// matches: MarkerUtf8 for a page as sent, MarkerText for a page converted to
// code page 936 (the conversion the page itself goes through).
#pragma once

#include <string_view>

#include "text/text.h"

namespace pl {

namespace page_markers {

// Before the first value of either page: the position where the digits first
// occur, or the place asked for.
inline constexpr std::u8string_view kValueStart = u8"<strong class=\"text-primary\">";
// After that value, after the digit of the digit page and after the time.
inline constexpr std::u8string_view kValueEnd = u8"</strong>";
// Before the service's time in seconds, on both pages.
inline constexpr std::u8string_view kTimeStart = u8"时<strong class=\"text-primary\">";
// Before the digits that follow the match (or the digit), on both pages.
inline constexpr std::u8string_view kFollowingStart = u8"</strong><span>";
// After a run of digits before or after the match (or the digit).
inline constexpr std::u8string_view kDigitsEnd = u8"</span>";
// Position page: before the digits that precede the match.
inline constexpr std::u8string_view kBeforeMatchStart = u8"：<span>";
// Digit page: before the digits that precede the place.
inline constexpr std::u8string_view kBeforePlaceStart = u8"是：<span>";
// Digit page: before the digit at the place (a blank on each side of "=").
inline constexpr std::u8string_view kDigitStart = u8"</span><strong class = \"text-primary\">";

}  // namespace page_markers

// The marker's bytes as the service writes them into a page (UTF-8).
std::string_view MarkerUtf8(std::u8string_view marker);

// The marker in code page 936, as it stands in a page converted with
// Utf8ToCp936.
Text MarkerText(std::u8string_view marker);

// What stands between the two markers in a page converted to code page 936:
// TextBetween(page, MarkerText(left), MarkerText(right)); empty when either
// is missing.
Text ValueBetweenMarkers(const Text& page, std::u8string_view left, std::u8string_view right);

}  // namespace pl
