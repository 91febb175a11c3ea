/*
 * Builds the site's HTML pages in Chinese. These are the home page with its help text and live
 * JSON examples, the extra parts of the position and place pages, the not-found pages, and the
 * paged list of places where a digit string occurs. Pages are assembled as strings from page_parts
 * helpers (Head, PutForms, PutTail, FormsAndTail, Notice) and from PiIndex lookups (FindFirst,
 * Count, Before, DigitsAt). Places count from 1 after the decimal point. The after and before link
 * parameters are exclusive bounds, so a link to an occurrence at place p passes after=p-1.
 */
#include "service/site_pages.h"

#include <algorithm>
#include <cstdio>

#include "service/occurrences.h"
#include "service/page_parts.h"

namespace pl::service {
namespace {

// The list's previous page walks back at most this many FindFirst calls
// (four times a page: far more than the digits of pi ever need).
constexpr std::size_t kPreviousPageCalls = 4 * kPlacesPerPage;

// Links. `q` is always a checked digit string, so it needs no escaping.
std::string PositionHref(std::string_view q, std::uint64_t after) {
  // An after of 0 is left out of the link, so the plain search and a search after 0 share one URL.
  // The &amp; is an escaped ampersand, because the result goes inside an href attribute.
  return "/getNextIndex.do?number=" + std::string(q) + (after > 0 ? "&amp;after=" + Num(after) : "");
}
std::string ListHref(std::string_view q, std::uint64_t after) {
  return "/list.do?number=" + std::string(q) + (after > 0 ? "&amp;after=" + Num(after) : "");
}
std::string ListBeforeHref(std::string_view q, std::uint64_t before) {
  return "/list.do?number=" + std::string(q) + "&amp;before=" + Num(before);
}
std::string PlaceHref(std::uint64_t place) { return "/getNumber.do?index=" + Num(place); }

std::string Link(const std::string& href, const std::string& text, std::string_view rel = {}) {
  // The rel attribute is added only when one is given. href and text are inserted as they are, so
  // callers pass markup ready for the page, as ApiExample does with Escape.
  return "<a href=\"" + href + "\"" + (rel.empty() ? "" : " rel=\"" + std::string(rel) + "\"") + ">" + text + "</a>";
}

std::string Item(const std::string& html) { return "<li>" + html + "</li>"; }

std::string Links(const std::string& label, const std::string& items) {
  return S(u8"<nav aria-label=\"") + label + S(u8"\"><ul class=\"links\">") + items + "</ul></nav>\n";
}

std::string Arrow(std::u8string_view arrow) { return "<span aria-hidden=\"true\">" + S(arrow) + "</span>"; }

std::string InAll(const PiIndex& index) { return S(u8"在这") + Num(index.size()) + S(u8"位中"); }

// "共出现 N 次（重叠的也算）"
std::string Occurs(std::uint64_t count) { return S(u8"共出现 ") + Num(count) + S(u8" 次（重叠的也算）"); }

// The help's account of the digits' origin.
std::string OriginHelp(const PiIndex& index, const DigitsOrigin& origin) {
  std::string out = S(u8"<h3>这些数字怎样算出、怎样核对</h3>\n");
  // Each manifest state gets its own paragraph. kOtherCount reads manifest->digits, so that state
  // comes with a manifest; its details still follow below, marked as for reference only.
  switch (origin.state) {
    case DigitsOrigin::kNoManifest:
      out += S(u8"<p>数字文件旁边没有清单（pi-digits 算完时写在数字文件旁的 .json 文件），"
               u8"所以这里说不出这些数字是怎样算出、怎样核对的。</p>\n");
      break;
    case DigitsOrigin::kUnreadable:
      out += S(u8"<p>数字文件旁边的清单读不懂：它不是 pi-digits 所写的样子，"
               u8"所以这里说不出这些数字是怎样算出、怎样核对的。</p>\n");
      break;
    case DigitsOrigin::kOtherCount:
      out += S(u8"<p>数字文件旁边的清单记的是 ") + Num(origin.manifest->digits) + S(u8" 位，而这里用的是 ") +
             Num(index.size()) + S(u8" 位：清单说的不是这份文件。它所记的照录如下，仅供参考。</p>\n");
      break;
    case DigitsOrigin::kDescribes:
      out += S(u8"<p>清单是 pi-digits 算完这些数字时写下的，它记着：</p>\n");
      break;
  }
  // The details list appears whenever a manifest was read, the mismatched case included. Peak
  // memory is shown in GiB, so 3221225472 bytes prints as 3.00.
  if (origin.manifest) {
    const digits::Manifest& m = *origin.manifest;
    char seconds[32], memory[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", m.seconds);
    std::snprintf(memory, sizeof memory, "%.2f", static_cast<double>(m.peak_memory_bytes) / (1024.0 * 1024 * 1024));
    out += S(u8"<dl>\n<dt>位数</dt><dd>") + Num(m.digits) + S(u8"</dd>\n<dt>算法</dt><dd lang=\"en\">") +
           Escape(m.formula) + S(u8"</dd>\n<dt>算完的时间（UTC）</dt><dd>") + Escape(m.date) +
           S(u8"</dd>\n<dt>用时</dt><dd>") + seconds + S(u8" 秒，最多占用内存 ") + memory +
           S(u8" GiB</dd>\n<dt>整个文件的 SHA-256</dt><dd><code>") + Escape(m.sha256) +
           S(u8"</code></dd>\n<dt>算完后的检查</dt><dd lang=\"en\">") + Escape(m.verified) + "</dd>\n</dl>\n";
  }
  out += S(u8"<p>有清单时，服务每次启动都拿它核对数字文件（位数和校验和），对不上就不提供这份文件。"
           u8"要从头核对，可以运行 <code>pi-digits verify 数字文件</code>："
           u8"它重算整个文件的 SHA-256 与清单比较，并把数字与 MPFR 算出的 π 逐位比较。</p>\n");
  return out;
}

// A call of the JSON API and its answer, as this service gives it now.
std::string ApiExample(const PiIndex& index, const DigitsOrigin& origin, const std::string& target) {
  // Runs the real request handler on the target, so each example shows this index's current
  // answer. Trailing newlines are trimmed before the body is escaped into a pre block.
  std::string answer = Answer(index, origin, "GET", target).body;
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  const std::string shown = Escape(target);
  return Link(shown, "<code>" + shown + "</code>") + S(u8" 的回答：\n<pre>") + Escape(answer, 4000) + "</pre>\n";
}

std::string ApiHelp(const PiIndex& index, const DigitsOrigin& origin) {
  // The example string: the digits at places 5 to 7 (926 for pi), else the first digit.
  const std::string q(index.size() >= 7 ? index.DigitsAt(5, 3) : index.DigitsAt(1, 1));
  const std::uint64_t first = index.FindFirst(q);
  std::string out = S(u8"<h3>程序接口（JSON）</h3>\n"
                      u8"<p>只接受 GET（和 HEAD），回答是 UTF-8 的 JSON，允许跨域读取；参数不对时状态是 400，"
                      u8"回答里的 error 说明是哪一个参数。</p>\n<dl>\n"
                      u8"<dt><code>/api/search?q=数字串&amp;after=位置</code></dt>\n"
                      u8"<dd><p>数字串（1到1000位）在第 after 位之后（after 可省，默认 0）第一次出现的位置 position"
                      u8"（没有时为 null）、它在全部数字中的出现次数 count（重叠的也算）、它前面至多10位 before"
                      u8"和后面至多20位 following，以及查找用的秒数。</p>\n");
  out += ApiExample(index, origin, "/api/search?q=" + q);
  // first is 0 only when the string is not found. The next-occurrence example needs a first place
  // to search after.
  if (first != 0) {
    out += S(u8"<p>下一个：</p>\n") + ApiExample(index, origin, "/api/search?q=" + q + "&after=" + Num(first));
  }
  out += S(u8"</dd>\n<dt><code>/api/digits?start=位置&amp;count=位数</code></dt>\n"
           u8"<dd><p>从第 start 位起的 count 位数字（count 为1到10000，默认100；到最后一位为止）。</p>\n");
  out += ApiExample(index, origin, "/api/digits?start=1&count=20");
  out += S(u8"</dd>\n<dt>参数不对时</dt>\n<dd>");
  // A query with a letter in it shows the 400 error answer.
  out += ApiExample(index, origin, "/api/search?q=12a");
  out += "</dd>\n</dl>\n";
  return out;
}

}  // namespace

Reply HomePage(const PiIndex& index, const DigitsOrigin& origin) {
  const std::uint64_t n = index.size();
  std::string body = Head(index, "");
  body += S(u8"<h1>π 的小数点后前") + Num(n) + S(u8"位数字</h1>\n");
  body += S(u8"<p>输入一串数字，看它在π的小数点后第几位第一次出现、一共出现几次；或输入一个位置，看那儿的数字。</p>\n");
  PutForms(body, "", "");
  body += S(u8"<section id=\"help\" aria-labelledby=\"help-title\">\n<h2 id=\"help-title\">说明</h2>\n"
            u8"<h3>这些数字</h3>\n<p>π = 3.14159…，这里是它小数点后的前 ") +
          Num(n) + S(u8" 位（不算整数部分的 3）。位置从小数点后第一位数起：");
  // The loop goes by the length DigitsAt returns, not by 5. It puts a comma between digits and a
  // full stop after the last.
  const std::string_view head = index.DigitsAt(1, 5);
  for (std::size_t i = 0; i < head.size(); ++i) {
    body += S(u8"第") + Num(i + 1) + S(u8"位是 ") + head[i] + (i + 1 < head.size() ? S(u8"，") : S(u8"。"));
  }
  // The example string needs places 5 to 7, so the sentence is left out when there are fewer than
  // 7 digits.
  if (n >= 7) {
    const std::string q(index.DigitsAt(5, 3));
    body += S(u8"一串数字的位置是它第一位数字的位置，例如 ") + Link(PositionHref(q, 0), q) + S(u8" 在第 ") +
            Num(index.FindFirst(q)) + S(u8" 位。");
  }
  body += S(u8"出现次数把互相重叠的也算上：11 在 111 里出现两次。</p>\n"
            u8"<p>每个答案下面有它的出现次数、前一个和下一个出现的位置、附近的数字（十位一组），"
            u8"出现很多次的数字串可以一页一百个地列出全部位置：<code>/list.do?number=数字串</code>。</p>\n");
  body += OriginHelp(index, origin);
  body += ApiHelp(index, origin);
  body += "</section>\n";
  PutTail(body);
  return Html(200, std::move(body));
}

void PutPositionMore(std::string& out, const PiIndex& index, std::string_view q, std::uint64_t place) {
  const std::uint64_t count = index.Count(q);
  // NeighboursOf gives the occurrence before place (0 when there is none), whether one follows,
  // and place's rank among all occurrences.
  const Neighbours around = NeighboursOf(index, q, place, count);
  const std::uint64_t previous = around.previous;
  const std::uint64_t last = place + q.size() - 1;
  const std::string shown = ShortDigits(q);
  PutAll(out, u8"<p>数字串 ", shown, " ", InAll(index), Occurs(count), u8"，这是第 ", around.rank, u8" 次。</p>\n");
  PutAll(out, u8"<nav aria-label=\"数字串 ", shown, u8" 的其他位置\"><ul class=\"links\">");
  // A previous of 0 means this is the first occurrence, so neither the first nor the previous link
  // shows. The previous link searches after previous-1, so it lands on previous itself.
  if (previous != 0) {
    PutAll(out, u8"<li><a href=\"", PositionHref(q, 0), u8"\">第一个</a></li><li><a href=\"",
           PositionHref(q, previous - 1), u8"\" rel=\"prev\">", Arrow(u8"←"), u8" 上一个</a>（第 ", previous,
           u8" 位）</li>");
  }
  if (around.has_next) {
    // Searching after place finds the next occurrence; overlapping ones at place+1 and later
    // count.
    PutAll(out, u8"<li><a href=\"", PositionHref(q, place), u8"\" rel=\"next\">找下一个</a></li>");
  } else {
    Put(out, u8"<li>后面没有了：这是最后一个</li>");
  }
  // The list starts after place-1, so this occurrence is the list's first entry. The link is
  // offered only when there is more than one occurrence.
  if (count > 1) PutAll(out, u8"<li><a href=\"", ListHref(q, place - 1), u8"\">从这里起列出位置</a></li>");
  Put(out, u8"</ul></nav>\n<h2>附近的数字</h2>\n");
  PutDigitRows(out, index, place, last, place);
  PutAll(out, u8"<p class=\"note\">十位一组，每行开头是这一行第一位数字的位置；标出的是第 ", place);
  // When last equals place, as for a one-digit string, the note names a single place; a
  // three-digit string at 5 gives 5 to 7.
  if (last > place) PutAll(out, u8" 到 ", last);
  PutAll(out, u8" 位的 ", shown, u8"。<a href=\"", PlaceHref(place), u8"\">看第 ", place, u8" 位前后</a></p>\n");
}

void PutPlaceMore(std::string& out, const PiIndex& index, std::uint64_t place) {
  const std::uint64_t n = index.size();
  // With a single digit there is nowhere to step, so the nav wrapper is left out. For n > 1, at
  // least one of the two links below always appears.
  if (n > 1) Put(out, u8"<nav aria-label=\"前后的数字\"><ul class=\"links\">");
  if (place > 1) {
    // Clamped to place 1 when fewer than kStretchDigits digits come before.
    const std::uint64_t to = place > kStretchDigits ? place - kStretchDigits : 1;
    PutAll(out, u8"<li><a href=\"", PlaceHref(to), u8"\" rel=\"prev\">", Arrow(u8"←"), u8" 前", kStretchDigits,
           u8"位</a>（第 ", to, u8" 位）</li>");
  }
  if (place < n) {
    // Clamped to the last digit, n.
    const std::uint64_t to = std::min(n, place + kStretchDigits);
    PutAll(out, u8"<li><a href=\"", PlaceHref(to), u8"\" rel=\"next\">后", kStretchDigits, u8"位 ", Arrow(u8"→"),
           u8"</a>（第 ", to, u8" 位）</li>");
  }
  if (n > 1) Put(out, u8"</ul></nav>\n");
  Put(out, u8"<h2>附近的数字</h2>\n");
  PutDigitRows(out, index, place, place, place);
  PutAll(out, u8"<p class=\"note\">十位一组，每行开头是这一行第一位数字的位置；标出的是第 ", place, u8" 位的数字 ",
         index.DigitsAt(place, 1), u8"。</p>\n");
}

Reply NotFoundPage(const PiIndex& index, std::string_view q, std::uint64_t after) {
  std::string sentence = S(u8"在π的小数点后前") + Num(index.size()) + S(u8"位中");
  // An after of 0 is the plain search, so the sentence leaves out the clause about a place.
  if (after > 0) sentence += S(u8"，第") + Num(after) + S(u8"位之后");
  sentence += S(u8"没有找到数字串 ") + std::string(q) + S(u8"。");
  const std::string title = S(u8"没有找到 ") + ShortDigits(q);
  std::string body = Head(index, title) + "<h1>" + title + "</h1>\n<p>" + sentence + "</p>\n";
  if (after > 0) {
    // Only a search after a place can miss a string that occurs elsewhere. Then count > 0, and the
    // page points to its last occurrence: the last one before min(after, n)+1, that is, at or
    // before after.
    if (const std::uint64_t count = index.Count(q); count > 0) {
      const std::uint64_t last = index.Before(q, std::min(after, index.size()) + 1).last;
      body += S(u8"<p>它") + InAll(index) + Occurs(count) + S(u8"，最后一次在第 ") + Num(last) + S(u8" 位。</p>\n");
      body += Links(S(u8"数字串 ") + ShortDigits(q) + S(u8" 的位置"),
                    Item(Link(PositionHref(q, 0), S(u8"看第一次"))) +
                        Item(Link(PositionHref(q, last - 1), S(u8"看最后一次"))) +
                        Item(Link(ListHref(q, 0), S(u8"列出全部位置"))));
    }
  }
  return FormsAndTail(200, std::move(body), q, "");
}

namespace {

// The list's page before a place where there is none.
Reply NotFoundBefore(const PiIndex& index, std::string_view q, std::uint64_t before) {
  const std::string title = S(u8"没有找到 ") + ShortDigits(q);
  return FormsAndTail(200,
                      Head(index, title) + "<h1>" + title + S(u8"</h1>\n<p>在π的小数点后第") + Num(before) +
                          S(u8"位之前没有找到数字串 ") + std::string(q) + S(u8"。</p>\n") +
                          Links(S(u8"翻页"), Item(Link(ListHref(q, 0), S(u8"第一页")))),
                      q, "");
}

}  // namespace

Reply ListPage(const PiIndex& index, std::string_view query) {
  std::string q;
  const std::string refused = S(u8"请求有误");
  if (!QueryValue(query, "number", q))
    return Notice(index, 400, refused, S(u8"请求缺少参数 number：请给出要列出位置的数字串，例如 /list.do?number=926。"),
                  "", "");
  if (auto problem = DigitsProblem(q)) return Notice(index, 400, refused, *problem, q, "");
  // A nullopt means after was not a whole number from 0 to n; the message states that range.
  const std::optional<std::uint64_t> after = AfterValue(index, query);
  if (!after)
    return Notice(index, 400, refused, S(u8"参数 after 必须是0到") + Num(index.size()) + S(u8"之间的整数。"), q, "");
  std::string before_text;
  std::optional<std::uint64_t> before;
  if (QueryValue(query, "before", before_text)) {
    before = ParsePlace(before_text, 1, index.size());
    if (!before)
      return Notice(index, 400, refused, S(u8"参数 before 必须是1到") + Num(index.size()) + S(u8"之间的整数。"), q, "");
    // before together with a nonzero after is refused, while after=0 is let through alongside
    // before.
    if (*after > 0) return Notice(index, 400, refused, S(u8"参数 after 和 before 只能给一个。"), q, "");
  }

  // The places of this page, and whether more follow.
  std::vector<std::uint64_t> places;
  bool more = false;
  if (before) {
    // Walks back from before, collecting up to kPlacesPerPage places in at most kPreviousPageCalls
    // FindFirst calls. complete is false when that budget ran out, and the page then says so
    // instead of showing part of a page.
    PlacesBack back = PlacesBefore(index, q, *before, kPlacesPerPage, kPreviousPageCalls);
    if (!back.complete) {
      const std::string title = S(u8"数字串 ") + ShortDigits(q) + S(u8" 出现的位置");
      return FormsAndTail(200,
                          Head(index, title) + "<h1>" + title + S(u8"</h1>\n<p>第 ") + Num(*before) +
                              S(u8" 位之前的这一段，这串数字出现得比平均密得多，往回翻一页要数的太多，这里不数了。</p>\n") +
                              Links(S(u8"翻页"), Item(Link(ListHref(q, 0), S(u8"第一页")))),
                          q, "");
    }
    places = std::move(back.places);
    if (places.empty()) return NotFoundBefore(index, q, *before);
    // more is true when any occurrence follows this page's last place, so a page reached by going
    // back keeps its next link.
    more = index.FindFirst(q, places.back()) != 0;
  } else {
    // One extra place is fetched only to learn whether another page follows, and it is dropped
    // before showing. With a page size of 100, 101 results mean more and 100 mean this is the last
    // page.
    places = PlacesAfter(index, q, *after, kPlacesPerPage + 1);
    if (places.empty()) return NotFoundPage(index, q, *after);
    more = places.size() > kPlacesPerPage;
    if (more) places.pop_back();
  }
  const std::uint64_t count = index.Count(q);
  // rank counts the occurrences before the first place, so the list's start attribute numbers
  // entries by overall occurrence. A page whose first place is the 101st occurrence starts at 101.
  const std::uint64_t rank = index.Before(q, places.front()).count + 1;  // which occurrence the first is
  // The first page is judged by rank, not by after, so a page reached through before that begins
  // at the first occurrence also drops the back links.
  const bool first_page = rank == 1;

  const std::string shown = ShortDigits(q);
  const std::string span = S(u8"第 ") + Num(rank) + S(u8" 到第 ") + Num(rank + places.size() - 1) + S(u8" 次");
  std::string body = Head(index, S(u8"数字串 ") + shown + S(u8" 出现的位置（") + span + S(u8"）"));
  body += S(u8"<h1>数字串 ") + shown + S(u8" 出现的位置</h1>\n");
  body += "<p>" + InAll(index) + Occurs(count) + S(u8"。这一页是") + span + S(u8"，从第 ") + Num(places.front()) +
          S(u8" 位到第 ") + Num(places.back()) + S(u8" 位。点一个位置看它附近的数字。</p>\n");
  body += "<ol class=\"places\" start=\"" + Num(rank) + "\">\n";
  // Each entry links to the position page with after set to p-1, which finds p itself.
  for (std::uint64_t p : places) body += Item(Link(PositionHref(q, p - 1), Num(p))) + "\n";
  body += "</ol>\n";

  std::string items;
  if (!first_page) {
    items += Item(Link(ListHref(q, 0), S(u8"第一页")));
    // The previous page lists the occurrences before this page's first place.
    items += Item(Link(ListBeforeHref(q, places.front()), Arrow(u8"←") + S(u8" 上一页"), "prev"));
  }
  // The next page continues after this page's last place.
  if (more) items += Item(Link(ListHref(q, places.back()), S(u8"下一页 ") + Arrow(u8"→"), "next"));
  if (!items.empty()) body += Links(S(u8"翻页"), items);
  return FormsAndTail(200, std::move(body), q, "");
}

}  // namespace pl::service
