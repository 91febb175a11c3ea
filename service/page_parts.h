// page_parts.h: the pieces every HTML page of the service is made of (the
// head with its style sheet, the two lookup forms, the footer, the notice
// page that answers nothing), the checks of the values a query holds, and
// the rows of digits in blocks of ten. Used by pages.cc (routes, the two
// lookup pages, the JSON API) and site_pages.cc (the home page with its help,
// the list of places, what the lookup pages show below their values).
//
//   std::string body = Head(index, "小数点后第5位");
//   body += "<p>...</p>\n" + Forms("", "5") + Tail();
//   Reply r = Html(200, std::move(body));
//
// No piece holds any of the value markers of text/page_markers.h (no bare
// "<span>", no class "text-primary"): the two lookup pages write those
// themselves, once, where the desktop program cuts its values.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/pages.h"
#include "service/pi_index.h"

namespace pl::service {

// A u8 literal's bytes. The pages are UTF-8; every text of a page is written
// as a u8 literal so that its bytes do not depend on -fexec-charset.
inline std::string S(std::u8string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }

inline constexpr std::string_view kHtml = "text/html; charset=utf-8";

inline std::string Num(std::uint64_t v) { return std::to_string(v); }

// Appending to a page being built, without a temporary string for each
// piece: a u8 literal's bytes, other bytes, a character, a number in
// decimal. PutAll appends each of its pieces in turn.
inline void Put(std::string& out, std::u8string_view s) { out.append(reinterpret_cast<const char*>(s.data()), s.size()); }
inline void Put(std::string& out, std::string_view s) { out.append(s); }
inline void Put(std::string& out, char c) { out += c; }
inline void Put(std::string& out, std::uint64_t v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}
template <class... Pieces>
void PutAll(std::string& out, const Pieces&... pieces) {
  (Put(out, pieces), ...);
}

// Seconds with six decimals, as the pages and the API show a lookup's time.
std::string Seconds(double s);

// Text from outside the program (a manifest's fields) made safe inside an
// element or an attribute: <, >, &, " and ' escaped, control characters
// dropped, at most `limit` bytes (cut at a character boundary, "…" added).
std::string Escape(std::string_view raw, std::size_t limit = 300);

// What the user typed, shown back inside a page: printable ASCII, escaped,
// at most 60 characters; anything else becomes "?".
std::string Echo(std::string_view raw);

// A digit string for a title or a sentence: whole up to 40 digits, else its
// first 20, "…", and how many digits it has.
std::string ShortDigits(std::string_view digits);

class Stopwatch {
 public:
  double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// From <!DOCTYPE html> to the opening of <body>: language, viewport, the
// title ("TITLE - π 的小数点后前N位数字"; the site's name alone when `title`
// is empty; `title` must be escaped already), the style sheet. The string
// has room for a whole page, so what follows is appended in place.
std::string Head(const PiIndex& index, std::string_view title);

// Appends the two lookup forms, filled with what was asked (a valid digit
// string in full, anything else through Echo).
void PutForms(std::string& out, std::string_view number, std::string_view place);

// Appends the links to the home page and its help, and the end of the page.
void PutTail(std::string& out);

// The forms and the end of the page appended to `body`, as an HTML reply.
Reply FormsAndTail(unsigned status, std::string body, std::string_view number, std::string_view place);

Reply Html(unsigned status, std::string body);

// A page that answers nothing: a title (also its heading; escaped already),
// a sentence, the forms, no marker.
Reply Notice(const PiIndex& index, unsigned status, const std::string& title, const std::string& sentence,
             std::string_view number, std::string_view place);

// Why a digit string is refused, or nothing when it is a string of 1 to
// kMaxQueryDigits digits.
std::optional<std::string> DigitsProblem(std::string_view q);

// A number from `lo` to `hi` written in decimal digits (leading zeros
// allowed), or nothing.
std::optional<std::uint64_t> ParsePlace(std::string_view s, std::uint64_t lo, std::uint64_t hi);

// "位置必须是1到N之间的整数（小数点后第几位）。"
std::string PlaceProblem(const PiIndex& index);

// The optional `after` of a digit-string query, a place from 0 to N: 0 when
// absent; nothing when present and not such a number.
std::optional<std::uint64_t> AfterValue(const PiIndex& index, std::string_view query);

// The digits around the places first..last (from 1), marked, in rows of
// kRowDigits digits, each row labelled with its first place and cut into
// blocks of ten that begin at places 1, 11, 21, ...: the row that holds
// `first`, the rows through `last`, and one row more on either side (within
// 1..N). The group is named "第 P 位附近的数字" with P = caption_place.
inline constexpr std::uint64_t kRowDigits = 50;
void PutDigitRows(std::string& out, const PiIndex& index, std::uint64_t first, std::uint64_t last,
                  std::uint64_t caption_place);

}  // namespace pl::service
