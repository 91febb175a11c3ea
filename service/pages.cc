/*
 * Turns a request's method and target into a reply. Answer splits the target at "?", handles
 * OPTIONS, refuses methods other than GET and HEAD, then dispatches on the exact path to the two
 * lookup pages, the two JSON calls, or the list and home pages. Each handler reads its parameters
 * with QueryValue and checks them with DigitsProblem, ParsePlace or AfterValue. A refused value
 * gets a 400 notice page or a JSON error. A Stopwatch times only the index calls, and the seconds
 * appear on the page or in the JSON.
 */
#include "service/pages.h"

#include <optional>

#include "service/page_parts.h"
#include "service/site_pages.h"

namespace pl::service {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

// The title of a page that refuses a query.
std::string Refused() { return S(u8"请求有误"); }

Reply PositionPage(const PiIndex& index, std::string_view query) {
  std::string number;
  if (!QueryValue(query, "number", number))
    return Notice(index, 400, Refused(),
                  S(u8"请求缺少参数 number：请给出要查找的数字串，例如 /getNextIndex.do?number=926。"), "", "");
  // The typed string is passed back so the refusal page's form shows it again; since it failed the
  // check, it goes through Echo.
  if (auto problem = DigitsProblem(number)) return Notice(index, 400, Refused(), *problem, number, "");
  const std::optional<std::uint64_t> after = AfterValue(index, query);
  if (!after)
    return Notice(index, 400, Refused(), S(u8"参数 after 必须是0到") + Num(index.size()) + S(u8"之间的整数。"),
                  number, "");
  Stopwatch watch;
  // FindFirst gives the first place greater than `after`, or 0 when there is none, since places
  // count from 1.
  const std::uint64_t place = index.FindFirst(number, *after);
  std::string_view before, following;
  if (place != 0) {
    // Up to ten digits before the match: place 5 takes places 1 to 4, and place 25 takes places 15
    // to 24.
    const std::uint64_t from = place > 10 ? place - 10 : 1;
    before = index.DigitsAt(from, place - from);
    following = index.DigitsAt(place + number.size(), 20);
  }
  const double took = watch.Seconds();
  if (place == 0) return NotFoundPage(index, number, *after);
  // The first three lines after <body> are what the desktop program reads:
  // their text and markers stay exactly as they are.
  std::string title;
  PutAll(title, u8"数字串 ", ShortDigits(number), u8" 在第", place, u8"位");
  std::string body = Head(index, title);
  // `number` passed DigitsProblem, so it holds only digits and goes into the title and the page
  // unescaped.
  PutAll(body, u8"<p>数字 ", number, u8" 在小数点后第<strong class=\"text-primary\">", place, u8"</strong>位</p>\n");
  PutAll(body, u8"<p>附近的数字：<span>", before, u8"</span><strong>", number, u8"</strong><span>", following,
         u8"</span></p>\n");
  PutAll(body, u8"<p>执行功能用时<strong class=\"text-primary\">", Seconds(took), u8"</strong>秒</p>\n");
  PutPositionMore(body, index, number, place);
  // The forms are refilled with the string and the place found, so the place form points at this
  // match.
  return FormsAndTail(200, std::move(body), number, Num(place));
}

Reply PlacePage(const PiIndex& index, std::string_view query) {
  std::string text;
  if (!QueryValue(query, "index", text))
    return Notice(index, 400, Refused(), S(u8"请求缺少参数 index：请给出小数点后的位置，例如 /getNumber.do?index=5。"),
                  "", "");
  auto place = ParsePlace(text, 1, index.size());
  // The rejected text goes back into the place form. It is written whole when DigitsProblem
  // accepts it (an out-of-range number, say) and through Echo otherwise.
  if (!place) return Notice(index, 400, Refused(), PlaceProblem(index), "", text);
  Stopwatch watch;
  const std::uint64_t p = *place;
  const std::uint64_t from = p > 10 ? p - 10 : 1;
  // As on the position page, up to ten digits before and twenty after are shown around the one
  // digit asked for.
  const std::string_view before = index.DigitsAt(from, p - from);
  const std::string_view digit = index.DigitsAt(p, 1);
  const std::string_view following = index.DigitsAt(p + 1, 20);
  const double took = watch.Seconds();
  // The first three lines after <body> are what the desktop program reads.
  std::string title;
  PutAll(title, u8"小数点后第", p, u8"位的数字");
  std::string body = Head(index, title);
  PutAll(body, u8"<p>小数点后第<strong class=\"text-primary\">", p, u8"</strong>位</p>\n");
  PutAll(body, u8"<p>数字是：<span>", before, u8"</span><strong class = \"text-primary\">", digit,
         u8"</strong><span>", following, u8"</span></p>\n");
  PutAll(body, u8"<p>执行功能用时<strong class=\"text-primary\">", Seconds(took), u8"</strong>秒</p>\n");
  PutPlaceMore(body, index, p);
  return FormsAndTail(200, std::move(body), "", Num(p));
}

Reply UnknownPage(const PiIndex& index) {
  return Notice(index, 404, S(u8"没有这个页面"), S(u8"没有这个页面。可以用下面的表单查找数字或位置。"), "", "");
}

// ---- JSON -------------------------------------------------------------------

Reply Json(unsigned status, std::string body) {
  // JSON replies end with a newline and set the fourth field to true, where Html sets it to false.
  return Reply{status, std::string(kJson), std::move(body) + "\n", true, {}};
}

// The status is always 400; Answer overrides it for its 405 and 404 cases.
Reply JsonError(const std::string& code, const std::string& message) {
  // The messages are our own sentences: no character in them needs escaping.
  return Json(400, "{\"error\":\"" + code + "\",\"message\":\"" + message + "\"}");
}

Reply ApiSearch(const PiIndex& index, std::string_view query) {
  std::string q;
  if (!QueryValue(query, "q", q)) return JsonError("missing_q", S(u8"缺少参数 q（要查找的数字串）"));
  if (auto problem = DigitsProblem(q)) return JsonError("bad_q", *problem);
  const std::optional<std::uint64_t> after = AfterValue(index, query);
  if (!after) return JsonError("bad_after", S(u8"参数 after 必须是0到") + Num(index.size()) + S(u8"之间的整数"));
  Stopwatch watch;
  const std::uint64_t place = index.FindFirst(q, *after);
  // Count covers all the digits regardless of `after`, so a miss after `after` can still report a
  // count above 0. Its time is included in the seconds.
  const std::uint64_t count = index.Count(q);
  std::string_view before, following;
  if (place != 0) {
    const std::uint64_t from = place > 10 ? place - 10 : 1;
    before = index.DigitsAt(from, place - from);
    following = index.DigitsAt(place + q.size(), 20);
  }
  const double took = watch.Seconds();
  // q and the digit views hold only digits, so they go into the JSON unescaped. A miss gives a
  // null position and empty before and following.
  std::string body = "{\"q\":\"" + q + "\",\"after\":" + Num(*after) +
                     ",\"position\":" + (place ? Num(place) : std::string("null")) + ",\"count\":" + Num(count) +
                     ",\"before\":\"" + std::string(before) + "\",\"following\":\"" + std::string(following) +
                     "\",\"total_digits\":" + Num(index.size()) + ",\"seconds\":" + Seconds(took) + "}";
  return Json(200, std::move(body));
}

Reply ApiDigits(const PiIndex& index, std::string_view query) {
  std::string text;
  if (!QueryValue(query, "start", text)) return JsonError("missing_start", S(u8"缺少参数 start（从第几位开始）"));
  auto start = ParsePlace(text, 1, index.size());
  if (!start) return JsonError("bad_start", PlaceProblem(index));
  std::uint64_t count = 100;
  if (QueryValue(query, "count", text)) {
    auto c = ParsePlace(text, 1, kMaxDigitsPerCall);
    if (!c) return JsonError("bad_count", S(u8"参数 count 必须是1到10000之间的整数"));
    count = *c;
  }
  Stopwatch watch;
  const std::string_view digits = index.DigitsAt(*start, count);
  const double took = watch.Seconds();
  // The count reported is the length DigitsAt returned rather than the count asked for.
  return Json(200, "{\"start\":" + Num(*start) + ",\"count\":" + Num(digits.size()) + ",\"digits\":\"" +
                       std::string(digits) + "\",\"total_digits\":" + Num(index.size()) +
                       ",\"seconds\":" + Seconds(took) + "}");
}

// -1 marks a byte that is not a hex digit, which makes QueryValue keep the "%" and what follows it
// as they are.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Reply ProtocolError(const PiIndex& index, unsigned status) {
  std::string sentence;
  std::string title = S(u8"请求有误");
  // Only 503 changes the title. Any status not listed gets the sentence about a malformed HTTP/1.1
  // request but keeps its own status.
  switch (status) {
    case 413: sentence = S(u8"请求带的内容太大。"); break;
    case 414: sentence = S(u8"请求的地址太长：最多8192字节。"); break;
    case 431: sentence = S(u8"请求头太大：请求行和请求头合计最多8192字节。"); break;
    case 503:
      title = S(u8"服务器忙");
      sentence = S(u8"服务器现在连接太多，请稍后再试。");
      break;
    default: sentence = S(u8"看不懂这个请求：它不是正确的 HTTP/1.1 请求。"); break;
  }
  return Notice(index, status, title, sentence, "", "");
}

bool QueryValue(std::string_view query, std::string_view name, std::string& value) {
  while (true) {
    // Pairs are tried left to right, and the first whose name matches wins. A pair without "="
    // matches by its whole text and yields an empty value. Names are compared before decoding, so
    // an encoded name never matches.
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      // `value` is cleared only on a match; when false is returned, it is left as it was.
      value.clear();
      // "+" becomes a space, and "%" becomes the byte of its two hex digits only when two follow
      // it: "9%32" gives "92", while "9%3" and "9%zz" keep the "%".
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          value += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
          value += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
          i += 2;
        } else {
          value += raw[i];
        }
      }
      return true;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

Reply Answer(const PiIndex& index, const DigitsOrigin& origin, std::string_view method, std::string_view target) {
  // Only the first "?" splits the target. The path is matched exactly, so a trailing slash or a
  // change of case reaches the 404 answers.
  const std::size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  const bool api = path.starts_with("/api/");
  // OPTIONS is answered only under /api/, with 204 and the allowed methods; on other paths it
  // falls through to the 405 below.
  if (method == "OPTIONS" && api) {
    Reply r{204, {}, {}, true, "GET, HEAD, OPTIONS"};
    return r;
  }
  if (method != "GET" && method != "HEAD") {
    // An API path gets a JSON error and any other path gets a notice page. Both carry status 405
    // and an Allow list matching what each accepts.
    Reply r = api ? JsonError("method", S(u8"只接受 GET 请求")) : Notice(index, 405, S(u8"请求方法不对"), S(u8"只接受 GET 请求。"), "", "");
    r.status = 405;
    r.allow = api ? "GET, HEAD, OPTIONS" : "GET, HEAD";
    return r;
  }
  if (path == "/getNextIndex.do") return PositionPage(index, query);
  if (path == "/getNumber.do") return PlacePage(index, query);
  if (path == "/api/search") return ApiSearch(index, query);
  if (path == "/api/digits") return ApiDigits(index, query);
  if (path == "/list.do") return ListPage(index, query);
  if (path == "/" || path == "/index.html") return HomePage(index, origin);
  // Unknown paths under /api/ get a JSON 404; all others get the HTML page.
  if (api) {
    Reply r = JsonError("not_found", S(u8"没有这个接口"));
    r.status = 404;
    return r;
  }
  return UnknownPage(index);
}

}  // namespace pl::service
