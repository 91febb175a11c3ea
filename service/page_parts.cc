/*
 * Builds the HTML of the service's pages as one growing string. Head opens it with the title and
 * the style sheet, callers append their own content, and FormsAndTail adds the two lookup forms
 * and the footer, then wraps the string as a reply. Text from outside passes through Escape or
 * Echo before it reaches a page. DigitsProblem and ParsePlace decide which query values count as
 * digit strings and places. PutDigitRows draws the digits around a range of places, with the range
 * marked.
 */
#include "service/page_parts.h"

#include <algorithm>
#include <cstdio>

namespace pl::service {

std::string Seconds(double s) {
  char buf[32];
  // Fixed notation with six decimals, so 0.0001234 seconds prints as "0.000123" and never in
  // exponent form.
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

std::string Escape(std::string_view raw, std::size_t limit) {
  if (raw.size() > limit) {
    std::size_t cut = limit;
    // Back up to the first byte of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
    // The shortened text is at most `limit` bytes, so the recursive call escapes it without
    // cutting again. The ellipsis is added after escaping, so entities can make the result longer
    // than `limit`. Example: with limit 300 and a three-byte character starting at byte 299, cut
    // backs up from 300 to 299 and that character is dropped whole.
    return Escape(raw.substr(0, cut), limit) + S(u8"…");
  }
  std::string out;
  for (unsigned char c : raw) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Bytes below 0x20 and DEL are dropped; bytes from 0x80 up are kept, so UTF-8 text passes
        // through unchanged.
        if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Echo(std::string_view raw) {
  std::string out;
  std::size_t shown = 0;
  for (unsigned char c : raw) {
    // Counts bytes, not characters: the 61st byte ends the echo with "...", so a text of exactly
    // 60 bytes shows in full.
    if (++shown > 60) {
      out += "...";
      break;
    }
    const char ch = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    out += Escape(std::string_view(&ch, 1));
  }
  return out;
}

std::string ShortDigits(std::string_view digits) {
  if (digits.size() <= 40) return std::string(digits);
  // Example: a 41-digit string shows as its first 20 digits followed by "…（共41位）".
  return std::string(digits.substr(0, 20)) + S(u8"…（共") + Num(digits.size()) + S(u8"位）");
}

namespace {

constexpr std::u8string_view kStyle =
    u8"*{box-sizing:border-box}\n"
    u8"html{-webkit-text-size-adjust:100%;text-size-adjust:100%}\n"
    u8"body{font-family:sans-serif;max-width:52em;margin:0 auto;padding:1em;line-height:1.6;"
    u8"overflow-wrap:anywhere;color:#1d1d1d;background:#fff}\n"
    u8"body>p:first-of-type{font-size:1.25em}\n"
    u8".text-primary{color:#c0392b}\np>span{font-family:monospace}\n"
    u8"a{color:#0b57d0}\n"
    u8"a:focus-visible,input:focus-visible,button:focus-visible{outline:3px solid #e8a400;outline-offset:2px}\n"
    u8"h1{font-size:1.5em;line-height:1.3}\nh2{font-size:1.2em;margin-top:1.6em}\nh3{font-size:1.05em}\n"
    u8"form{margin:.6em 0;display:flex;flex-wrap:wrap;gap:.4em;align-items:center}\n"
    u8"label{display:flex;flex-wrap:wrap;gap:.4em;align-items:center;max-width:100%}\n"
    u8"input{font-size:1em;width:20em;max-width:100%;padding:.3em}\n"
    u8"button{font-size:1em;padding:.3em 1em}\n"
    u8"ul.links{list-style:none;padding:0;margin:.6em 0;display:flex;flex-wrap:wrap;gap:.2em 1.4em}\n"
    u8".digits{font-family:monospace;font-size:1.05em;margin:.8em 0}\n"
    u8".row{display:flex;gap:.9em;align-items:baseline}\n"
    u8".row .at{flex:none;min-width:7ch;text-align:right;color:#5f5f5f}\n"
    u8".blocks{display:flex;flex-wrap:wrap;gap:0 .9em}\n"
    u8"mark{background:#ffe08a;color:#8a1c10;font-weight:bold}\n"
    u8".places{columns:13em;column-gap:1.5em;font-family:monospace;padding-left:0;list-style-position:inside}\n"
    u8"ul.places{list-style:none}\n"
    u8"pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#f4f4f4;padding:.5em .7em}\n"
    u8"dt{font-weight:bold}\ndd{margin:0 0 .5em 1.2em}\n"
    u8".note{color:#4f4f4f;font-size:.92em}\n"
    u8"footer{margin-top:2em;border-top:1px solid #ccc}\n";

// A form's prefilled value: a valid digit string whole (it may be up to
// 1000 digits, longer than Echo shows), anything else through Echo.
void PutFormValue(std::string& out, std::string_view typed) {
  // A string that passes DigitsProblem holds only the digits 0 to 9, none of which can end the
  // value attribute. Anything else goes through Echo, which escapes quotes and keeps at most 60
  // bytes.
  if (!DigitsProblem(typed)) {
    Put(out, typed);
  } else {
    Put(out, Echo(typed));
  }
}

}  // namespace

std::string Head(const PiIndex& index, std::string_view title) {
  std::string out;
  out.reserve(16384);
  Put(out, u8"<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
           u8"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  if (!title.empty()) PutAll(out, title, " - ");
  PutAll(out, u8"π 的小数点后前", index.size(), u8"位数字</title>\n<style>\n", kStyle, u8"</style>\n</head>\n<body>\n");
  return out;
}

void PutForms(std::string& out, std::string_view number, std::string_view place) {
  // The first form sends its field as `number` to /getNextIndex.do and the second sends its field
  // as `index` to /getNumber.do; Answer routes these to PositionPage and PlacePage. The pattern
  // and maxlength attributes mirror DigitsProblem's 1 to 1000 digits and a place of up to ten
  // digits.
  Put(out, u8"<hr>\n<form action=\"/getNextIndex.do\" method=\"get\">\n<label>找找我的数字 "
           u8"<input name=\"number\" inputmode=\"numeric\" pattern=\"[0-9]{1,1000}\" maxlength=\"1000\" required "
           u8"autocomplete=\"off\" value=\"");
  PutFormValue(out, number);
  Put(out, u8"\"></label>\n<button type=\"submit\">查找</button>\n</form>\n"
           u8"<form action=\"/getNumber.do\" method=\"get\">\n<label>看看那儿的情况 "
           u8"<input name=\"index\" inputmode=\"numeric\" pattern=\"[0-9]{1,10}\" maxlength=\"10\" required "
           u8"autocomplete=\"off\" value=\"");
  PutFormValue(out, place);
  Put(out, u8"\"></label>\n<button type=\"submit\">查看</button>\n</form>\n");
}

void PutTail(std::string& out) {
  Put(out, u8"<footer>\n<ul class=\"links\"><li><a href=\"/\">首页</a></li><li><a href=\"/#help\">说明与程序接口</a></li></ul>\n"
           u8"</footer>\n</body>\n</html>\n");
}

Reply FormsAndTail(unsigned status, std::string body, std::string_view number, std::string_view place) {
  PutForms(body, number, place);
  PutTail(body);
  return Html(status, std::move(body));
}

Reply Html(unsigned status, std::string body) { return Reply{status, std::string(kHtml), std::move(body), false, {}}; }

Reply Notice(const PiIndex& index, unsigned status, const std::string& title, const std::string& sentence,
             std::string_view number, std::string_view place) {
  // Title and sentence are both written without escaping, so callers pass only fixed text or text
  // that is escaped already.
  std::string body = Head(index, title);
  PutAll(body, "<h1>", title, "</h1>\n<p>", sentence, "</p>\n");
  return FormsAndTail(status, std::move(body), number, place);
}

std::optional<std::string> DigitsProblem(std::string_view q) {
  // The checks run in order (empty, too long, then characters), so an overlong string that has
  // letters is reported as too long.
  if (q.empty()) return S(u8"要查找的数字串是空的：请给出1到1000位数字，例如 926。");
  if (q.size() > kMaxQueryDigits)
    return S(u8"要查找的数字串太长：最多1000位，这次有") + Num(q.size()) + S(u8"位。");
  for (char c : q) {
    if (c < '0' || c > '9') {
      // The minus-sign message applies only when the first byte is "-" and more follows: "-5" and
      // "-5a" get it, while "-" alone and "5-" get the general one.
      if (q[0] == '-' && q.size() > 1) return S(u8"要查找的只能是数字0到9，不能带负号。");
      return S(u8"要查找的只能是数字0到9组成的串，不能有空格、符号或其他字符。");
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParsePlace(std::string_view s, std::uint64_t lo, std::uint64_t hi) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    // Any non-digit refuses the whole text, including a sign or a space. Leading zeros add
    // nothing, so "007" reads as 7.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > hi) return std::nullopt;  // also keeps v far from overflow
  }
  // The lower bound is checked only after all digits are read, since a prefix may be below it;
  // with lo 1, "0" and "000" are refused.
  if (v < lo) return std::nullopt;
  return v;
}

std::string PlaceProblem(const PiIndex& index) {
  return S(u8"位置必须是1到") + Num(index.size()) + S(u8"之间的整数（小数点后第几位）。");
}

std::optional<std::uint64_t> AfterValue(const PiIndex& index, std::string_view query) {
  std::string text;
  // An absent `after` searches from the start. "after=" with nothing after it counts as present
  // but empty, and ParsePlace refuses it.
  if (!QueryValue(query, "after", text)) return 0;
  return ParsePlace(text, 0, index.size());
}

void PutDigitRows(std::string& out, const PiIndex& index, std::uint64_t first, std::uint64_t last,
                  std::uint64_t caption_place) {
  const std::uint64_t n = index.size();
  // Rows are numbered from 0, and row k covers places 50k+1 to 50k+50; `from` and `to` widen the
  // range by one row on each side, kept within 1..n. Example with n 1000, first 120 and last 122:
  // both lie in row 2, so from is 51 and to is 200, giving rows 51, 101 and 151.
  const std::uint64_t first_row = (first - 1) / kRowDigits;
  const std::uint64_t last_row = (std::min(last, n) - 1) / kRowDigits;
  const std::uint64_t from = (first_row > 0 ? first_row - 1 : 0) * kRowDigits + 1;
  const std::uint64_t to = std::min(n, (last_row + 2) * kRowDigits);
  PutAll(out, u8"<div class=\"digits\" role=\"group\" aria-label=\"第 ", caption_place, u8" 位附近的数字\">\n");
  for (std::uint64_t row = from; row <= to; row += kRowDigits) {
    PutAll(out, u8"<div class=\"row\"><span class=\"at\">", row, u8"</span><span class=\"blocks\">");
    for (std::uint64_t block = row; block < row + kRowDigits && block <= to; block += 10) {
      // The last block is shorter than ten when `to` is n: with n 1005, the final block holds
      // places 1001 to 1005.
      const std::string_view d = index.DigitsAt(block, std::min<std::uint64_t>(10, to - block + 1));
      Put(out, u8"<span class=\"b\">");
      // The marked part of this block: [mark_from, mark_to) within d.
      const std::uint64_t mark_from = std::clamp(first, block, block + d.size()) - block;
      const std::uint64_t mark_to = std::clamp(last + 1, block, block + d.size()) - block;
      if (mark_from < mark_to) {
        PutAll(out, d.substr(0, mark_from), u8"<mark>", d.substr(mark_from, mark_to - mark_from), u8"</mark>",
               d.substr(mark_to));
      } else {
        Put(out, d);
      }
      Put(out, u8"</span>");
    }
    Put(out, u8"</span></div>\n");
  }
  Put(out, u8"</div>\n");
}

}  // namespace pl::service
