// What the pages show people beyond the desktop program's values, checked
// against a plain scan of the million digits: how often a string occurs and
// which occurrence a page shows, the links to the others, the digits around
// in blocks of ten, the list of places page by page, and the home page's
// help with the digits' manifest and the API's examples.
#include "service/site_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "service/tests/page_reading.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using namespace test;

Reply Get(const std::string& target, const DigitsOrigin& origin = kNoManifest) {
  return Answer(MillionIndex(), origin, "GET", target);
}

// The first group of the first match of `re` in `body`, or nothing.
std::optional<std::string> Find(const std::string& body, const std::string& re) {
  std::smatch m;
  if (!std::regex_search(body, m, std::regex(re))) return std::nullopt;
  return m[1].str();
}

// `text` with every `from` made `to` (built anew: GCC's -O3 warns falsely
// about std::string::replace in a loop).
std::string ReplaceAll(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size())
    out.append(text, start, at - start).append(to);
  return out.append(text, start);
}

// A link's target as a request target ("&amp;" back to "&"), found by its
// rel, or by its text; empty when there is no such link.
std::string Unescape(const std::string& href) { return ReplaceAll(href, "&amp;", "&"); }
std::string LinkByRel(const std::string& body, const std::string& rel) {
  return Unescape(Find(body, "<a href=\"([^\"]+)\" rel=\"" + rel + "\">").value_or(""));
}
std::string LinkByText(const std::string& body, const std::string& text) {
  return Unescape(Find(body, "<a href=\"([^\"]+)\"[^>]*>(?:<span[^>]*>[^<]*</span> )?" + text + "</a>").value_or(""));
}

std::uint64_t Number(const std::optional<std::string>& s) { return s ? std::stoull(*s) : 0; }

// Every place at which q begins, ascending.
std::vector<std::uint64_t> AllPlaces(std::string_view d, std::string_view q) {
  std::vector<std::uint64_t> places;
  for (std::size_t s = d.find(q); s != std::string_view::npos; s = d.find(q, s + 1)) places.push_back(s + 1);
  return places;
}

// The rows of digits of a page: where they start, the digits, which places
// are marked, and whether every row starts at 50m+1 right after the last
// and every block of ten at 10m+1.
struct Rows {
  std::uint64_t from = 0;
  std::string digits;
  std::vector<std::uint64_t> marked;
  bool aligned = true;
};
Rows ReadRows(const std::string& body) {
  Rows rows;
  const std::size_t begin = body.find("<div class=\"digits\"");
  if (begin == std::string::npos) return rows;
  const std::string part = body.substr(begin, body.find("</div>\n</div>\n", begin) + 7 - begin);
  const std::regex row_re("<div class=\"row\"><span class=\"at\">([0-9]+)</span>(.*?)</div>");
  const std::regex block_re("<span class=\"b\">(.*?)</span>");
  for (std::sregex_iterator r(part.begin(), part.end(), row_re), end; r != end; ++r) {
    const std::uint64_t label = std::stoull((*r)[1].str());
    if (rows.digits.empty()) rows.from = label;
    if (label != rows.from + rows.digits.size() || label % 50 != 1) rows.aligned = false;
    const std::string blocks = (*r)[2].str();
    for (std::sregex_iterator b(blocks.begin(), blocks.end(), block_re); b != end; ++b) {
      const std::uint64_t start = rows.from + rows.digits.size();
      if (start % 10 != 1) rows.aligned = false;
      const std::string block = (*b)[1].str();
      bool marking = false;
      for (std::size_t i = 0; i < block.size();) {
        if (block.compare(i, 6, "<mark>") == 0) {
          marking = true;
          i += 6;
        } else if (block.compare(i, 7, "</mark>") == 0) {
          marking = false;
          i += 7;
        } else {
          if (marking) rows.marked.push_back(rows.from + rows.digits.size());
          rows.digits += block[i++];
        }
      }
    }
  }
  return rows;
}

TEST(PositionPage, SaysHowOftenWhichOneAndLinksTheOthers) {
  const std::string& d = MillionDigits();
  const std::string unique = d.substr(123455, 14);
  ASSERT_EQ(NaiveCount(d, unique), 1u);
  struct Case {
    std::string q;
    std::uint64_t after;
  };
  const std::vector<std::uint64_t> all926 = AllPlaces(d, "926");
  const Case cases[] = {
      {"926", 0},                       // the first: nothing before it
      {"2653", 5},                      // the second, right after the first
      {"1", 999000},                    // a frequent digit late in the digits
      {unique, 0},                      // the only one
      {"926", all926[all926.size() - 2]},  // the last
      // Frequent strings of the lengths people type, late in the digits:
      // counted from a checkpoint, and in the posting groups (5 and 6 digits).
      {"14", 654321},
      {"1984", 876543},
      {"20240", 432100},
      {"919441", 500000},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint64_t> all = AllPlaces(d, c.q);
    const auto at = std::upper_bound(all.begin(), all.end(), c.after);
    ASSERT_NE(at, all.end());
    const std::uint64_t place = *at;
    const std::uint64_t k = static_cast<std::uint64_t>(at - all.begin()) + 1;
    const std::string what = c.q + " after " + std::to_string(c.after);
    const Reply r = Get("/getNextIndex.do?number=" + c.q + "&after=" + std::to_string(c.after));
    ASSERT_EQ(ReadPosition(r.body).position, std::to_string(place)) << what;
    EXPECT_EQ(Number(Find(r.body, "共出现 ([0-9]+) 次")), all.size()) << what;
    EXPECT_EQ(Number(Find(r.body, "这是第 ([0-9]+) 次")), k) << what;
    // The first and the previous, when there is one before.
    const std::string first = LinkByText(r.body, "第一个"), previous = LinkByRel(r.body, "prev");
    if (k > 1) {
      EXPECT_EQ(first, "/getNextIndex.do?number=" + c.q) << what;
      EXPECT_EQ(ReadPosition(Get(previous).body).position, std::to_string(*(at - 1))) << what;
    } else {
      EXPECT_EQ(first + previous, "") << what;
    }
    // The next, when there is one after; else the page says it is the last.
    const std::string next = LinkByRel(r.body, "next");
    if (at + 1 != all.end()) {
      EXPECT_EQ(next, "/getNextIndex.do?number=" + c.q + "&after=" + std::to_string(place)) << what;
      EXPECT_EQ(ReadPosition(Get(next).body).position, std::to_string(*(at + 1))) << what;
    } else {
      EXPECT_EQ(next, "") << what;
      EXPECT_NE(r.body.find("这是最后一个"), std::string::npos) << what;
    }
    // The list from here, for a string that occurs more than once.
    const std::string list = LinkByText(r.body, "从这里起列出位置");
    EXPECT_EQ(list, all.size() > 1 ? "/list.do?number=" + c.q + "&after=" + std::to_string(place - 1) : "") << what;
  }
}

TEST(PositionPage, AfterTheLastSaysWhereTheLastWas) {
  const std::string& d = MillionDigits();
  const std::vector<std::uint64_t> all = AllPlaces(d, "926");
  const Reply r = Get("/getNextIndex.do?number=926&after=" + std::to_string(all.back()));
  EXPECT_EQ(r.status, 200u);
  ExpectNoMarkers(r, "after the last");
  EXPECT_NE(r.body.find("共出现 " + std::to_string(all.size()) + " 次"), std::string::npos);
  EXPECT_NE(r.body.find("最后一次在第 " + std::to_string(all.back()) + " 位"), std::string::npos);
  EXPECT_EQ(ReadPosition(Get(LinkByText(r.body, "看最后一次")).body).position, std::to_string(all.back()));
  EXPECT_EQ(ReadPosition(Get(LinkByText(r.body, "看第一次")).body).position, "5");
}

TEST(LookupPages, DigitsAroundInRowsOfFiftyAndBlocksOfTen) {
  const std::string& d = MillionDigits();
  const std::uint64_t n = d.size();
  // A six-digit string across the block boundary after place 1010.
  const std::string across = d.substr(1007, 6);
  const std::uint64_t across_at = NaiveFind(d, across);
  struct Case {
    std::string target;
    std::uint64_t first, last;  // the marked places
    std::uint64_t from, to;     // the digits shown
  };
  const Case cases[] = {
      {"/getNextIndex.do?number=926", 5, 7, 1, 100},
      {"/getNextIndex.do?number=" + across, across_at, across_at + 5, (across_at - 1) / 50 * 50 - 49,
       (across_at + 5 - 1) / 50 * 50 + 100},
      {"/getNextIndex.do?number=" + d.substr(0, 1000), 1, 1000, 1, 1050},
      {"/getNumber.do?index=1", 1, 1, 1, 100},
      {"/getNumber.do?index=123", 123, 123, 51, 200},
      {"/getNumber.do?index=150", 150, 150, 51, 200},
      {"/getNumber.do?index=151", 151, 151, 101, 250},
      {"/getNumber.do?index=" + std::to_string(n - 2), n - 2, n - 2, n - 99, n},
      {"/getNumber.do?index=" + std::to_string(n), n, n, n - 99, n},
  };
  for (const Case& c : cases) {
    const Rows rows = ReadRows(Get(c.target).body);
    EXPECT_TRUE(rows.aligned) << c.target;
    EXPECT_EQ(rows.from, c.from) << c.target;
    EXPECT_EQ(rows.digits, d.substr(c.from - 1, c.to - c.from + 1)) << c.target;
    std::vector<std::uint64_t> want;
    for (std::uint64_t p = c.first; p <= c.last; ++p) want.push_back(p);
    EXPECT_EQ(rows.marked, want) << c.target;
  }
}

TEST(PlacePage, StepsAHundredDigitsEitherWay) {
  const std::uint64_t n = MillionDigits().size();
  struct Case {
    std::uint64_t place, before, after;  // 0: no such link
  };
  const Case cases[] = {
      {1, 0, 101}, {5, 1, 105}, {123, 23, 223}, {n - 50, n - 150, n}, {n, n - 100, 0},
  };
  for (const Case& c : cases) {
    const Reply r = Get("/getNumber.do?index=" + std::to_string(c.place));
    for (const auto& [rel, to] : {std::pair{"prev", c.before}, std::pair{"next", c.after}}) {
      const std::string link = LinkByRel(r.body, rel);
      if (to == 0) {
        EXPECT_EQ(link, "") << c.place << " " << rel;
        continue;
      }
      EXPECT_EQ(link, "/getNumber.do?index=" + std::to_string(to)) << c.place << " " << rel;
      EXPECT_EQ(ReadPlace(Get(link).body).place, std::to_string(to)) << c.place << " " << rel;
    }
  }
}

// One page of the list: its places, the number of its first item, its links.
struct ListRead {
  std::vector<std::uint64_t> places;
  std::uint64_t start = 0;  // the <ol>'s start: which occurrence the first is
  std::string previous, next, first;
};
ListRead ReadList(const std::string& target) {
  const Reply r = Get(target);
  EXPECT_EQ(r.status, 200u) << target;
  ExpectNoMarkers(r, target);
  ListRead list;
  list.start = Number(Find(r.body, "<ol class=\"places\" start=\"([0-9]+)\">"));
  const std::regex item("<li><a href=\"/getNextIndex.do\\?number=[0-9]+(?:&amp;after=([0-9]+))?\">([0-9]+)</a></li>");
  for (std::sregex_iterator i(r.body.begin(), r.body.end(), item), end; i != end; ++i) {
    const std::uint64_t place = std::stoull((*i)[2].str());
    const std::uint64_t after = (*i)[1].matched ? std::stoull((*i)[1].str()) : 0;
    EXPECT_EQ(after, place - 1) << target;  // each links to its own page
    list.places.push_back(place);
  }
  list.previous = LinkByRel(r.body, "prev");
  list.next = LinkByRel(r.body, "next");
  list.first = LinkByText(r.body, "第一页");
  return list;
}

TEST(ListPage, PagesThroughEveryPlaceForwardAndBack) {
  const std::string& d = MillionDigits();
  for (const std::string q : {"2653", "926", "14159"}) {
    const std::vector<std::uint64_t> all = AllPlaces(d, q);
    // Forward from the first page, by "next".
    std::vector<std::string> targets{"/list.do?number=" + q};
    std::vector<ListRead> pages;
    std::vector<std::uint64_t> seen;
    while (true) {
      ASSERT_LT(pages.size(), 20u) << q;
      pages.push_back(ReadList(targets.back()));
      const ListRead& page = pages.back();
      ASSERT_FALSE(page.places.empty()) << targets.back();
      EXPECT_LE(page.places.size(), kPlacesPerPage) << targets.back();
      EXPECT_EQ(page.start, seen.size() + 1) << targets.back();
      seen.insert(seen.end(), page.places.begin(), page.places.end());
      if (page.next.empty()) break;
      EXPECT_EQ(page.places.size(), kPlacesPerPage) << targets.back();
      targets.push_back(page.next);
    }
    EXPECT_EQ(seen, all) << q;
    EXPECT_EQ(pages.size(), (all.size() + kPlacesPerPage - 1) / kPlacesPerPage) << q;
    // Back from the last page, by "previous": the same pages.
    EXPECT_EQ(pages.front().previous + pages.front().first, "") << q;
    for (std::size_t i = pages.size() - 1; i > 0; --i) {
      const ListRead back = ReadList(pages[i].previous);
      EXPECT_EQ(back.places, pages[i - 1].places) << q << " page " << i;
      EXPECT_EQ(pages[i].first, "/list.do?number=" + q) << q << " page " << i;
    }
  }
  // A page that starts anywhere: the places after it, and a previous page
  // that ends right before it.
  const std::vector<std::uint64_t> all = AllPlaces(d, "926");
  const auto from = std::upper_bound(all.begin(), all.end(), 300000);
  const ListRead page = ReadList("/list.do?number=926&after=300000");
  EXPECT_EQ(page.places, std::vector<std::uint64_t>(from, from + kPlacesPerPage));
  EXPECT_EQ(page.start, static_cast<std::uint64_t>(from - all.begin()) + 1);
  EXPECT_EQ(ReadList(page.previous).places, std::vector<std::uint64_t>(from - kPlacesPerPage, from));
}

TEST(ListPage, FewOrNoPlaces) {
  const std::string& d = MillionDigits();
  const std::string unique = d.substr(500000, 15);
  const ListRead one = ReadList("/list.do?number=" + unique);
  EXPECT_EQ(one.places, std::vector<std::uint64_t>{500001});
  EXPECT_EQ(one.previous + one.next + one.first, "");
  for (const std::string& target : {std::string("/list.do?number=0123456789012"), "/list.do?number=" + unique + "&after=500001"}) {
    const Reply r = Get(target);
    EXPECT_EQ(r.status, 200u) << target;
    EXPECT_NE(r.body.find("没有找到数字串"), std::string::npos) << target;
    ExpectNoMarkers(r, target);
  }
}

// Before the first occurrence there is no page; where the digits are much
// denser than on average the walk back stops at its budget and says so.
TEST(ListPage, PreviousPageWithNothingBeforeOrTooMuchToCount) {
  const Reply none = Get("/list.do?number=926&before=5");
  EXPECT_EQ(none.status, 200u);
  EXPECT_NE(none.body.find("第5位之前没有找到数字串 926"), std::string::npos);
  EXPECT_EQ(LinkByText(none.body, "第一页"), "/list.do?number=926");
  ExpectNoMarkers(none, "before the first");

  std::string digits(3000, '7');
  for (int i = 0; i < 7000; ++i) digits += static_cast<char>('0' + i % 7);  // 0123456, no 7
  digits += "7";
  const SmallDigits dense(digits);
  const Reply last = Answer(dense.index(), kNoManifest, "GET", "/list.do?number=7&after=3000");
  EXPECT_NE(last.body.find("<ol class=\"places\" start=\"3001\">"), std::string::npos);
  const std::string previous = LinkByRel(last.body, "prev");
  EXPECT_EQ(previous, "/list.do?number=7&before=10001");
  const Reply back = Answer(dense.index(), kNoManifest, "GET", previous);
  EXPECT_EQ(back.status, 200u);
  EXPECT_NE(back.body.find("往回翻一页要数的太多"), std::string::npos);
  EXPECT_EQ(LinkByText(back.body, "第一页"), "/list.do?number=7");
}

// A digits file of the million's count in a folder of its own, with or
// without a manifest beside it.
struct ManifestCase {
  const char* name;
  std::optional<std::string> manifest_text;  // nothing: no manifest
  DigitsOrigin::State state;
  std::vector<std::string> shown;  // texts the help must hold
};

TEST(HomePage, HelpTellsWhereTheDigitsCameFrom) {
  digits::Manifest m;
  m.digits = 1000000;
  m.sha256 = std::string(63, 'a') + "b";
  m.formula = "Chudnovsky <b>series</b> & \"friends\"";
  m.date = "2024-05-06T07:08:09Z";
  m.seconds = 12.5;
  m.peak_memory_bytes = 3ull << 30;
  m.verified = "read back; <script>alert(1)</script>";
  digits::Manifest other = m;
  other.digits = 999;
  const ManifestCase cases[] = {
      {"none", std::nullopt, DigitsOrigin::kNoManifest, {"没有清单"}},
      {"garbage", "{not json", DigitsOrigin::kUnreadable, {"清单读不懂"}},
      {"this file's",
       digits::ManifestJson(m),
       DigitsOrigin::kDescribes,
       {"<dd>1000000</dd>", "Chudnovsky &lt;b&gt;series&lt;/b&gt; &amp; &quot;friends&quot;", "2024-05-06T07:08:09Z",
        "12.5 秒", "3.00 GiB", m.sha256, "read back; &lt;script&gt;alert(1)&lt;/script&gt;"}},
      {"another file's", digits::ManifestJson(other), DigitsOrigin::kOtherCount, {"清单记的是 999 位", "<dd>999</dd>"}},
  };
  for (const ManifestCase& c : cases) {
    TempDir dir;
    const std::string path = dir.File("pi.txt");
    if (c.manifest_text) WriteFile(digits::ManifestPath(path).string(), *c.manifest_text);
    const DigitsOrigin origin = ReadDigitsOrigin(path, 1000000);
    EXPECT_EQ(origin.state, c.state) << c.name;
    const Reply r = Get("/", origin);
    EXPECT_EQ(r.status, 200u);
    for (const std::string& s : c.shown) EXPECT_NE(r.body.find(s), std::string::npos) << c.name << ": " << s;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos) << c.name;
    EXPECT_EQ(r.body.find("<b>"), std::string::npos) << c.name;
    ExpectNoMarkers(r, c.name);
  }
}

TEST(HomePage, ApiExamplesAreTheServicesOwnAnswers) {
  const std::string home = Get("/").body;
  // Each example: a link to the call, then its answer in <pre>, escaped.
  const std::regex example("<a href=\"([^\"]+)\"><code>[^<]+</code></a> 的回答：\n<pre>([^<]*)</pre>");
  // The time a lookup took differs from call to call.
  const std::regex seconds("&quot;seconds&quot;:[0-9.]+|\"seconds\":[0-9.]+");
  std::vector<std::string> calls;
  for (std::sregex_iterator i(home.begin(), home.end(), example), end; i != end; ++i) {
    const std::string target = Unescape((*i)[1].str());
    calls.push_back(target);
    std::string answer = Get(target).body;
    answer.pop_back();  // the newline at the end
    std::string shown = (*i)[2].str();
    shown = ReplaceAll(shown, "&quot;", "\"");
    EXPECT_EQ(std::regex_replace(shown, seconds, "S"), std::regex_replace(answer, seconds, "S")) << target;
  }
  const std::vector<std::string> want = {"/api/search?q=926", "/api/search?q=926&after=5", "/api/digits?start=1&count=20",
                                         "/api/search?q=12a"};
  EXPECT_EQ(calls, want);
}

TEST(Routes, EveryPageHasItsLanguageViewportAndOwnTitle) {
  const char* const targets[] = {
      "/", "/getNextIndex.do?number=926", "/getNextIndex.do?number=0123456789012", "/getNumber.do?index=5",
      "/list.do?number=926", "/getNumber.do?index=0", "/nothing-here",
  };
  std::vector<std::string> titles;
  for (const char* t : targets) {
    const std::string body = Get(t).body;
    EXPECT_EQ(body.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n", 0), 0u) << t;
    EXPECT_NE(body.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos)
        << t;
    const std::string title = Find(body, "<title>([^<]+)</title>").value_or("");
    EXPECT_NE(title.find("π 的小数点后前1000000位数字"), std::string::npos) << t;
    EXPECT_EQ(std::count(titles.begin(), titles.end(), title), 0) << t << ": " << title;
    titles.push_back(title);
    // Every input has its label around it.
    EXPECT_EQ(std::regex_search(body, std::regex("<input(?![^>]*name=\"(number|index)\")")), false) << t;
    EXPECT_EQ(Find(body, "<label>[^<]*<input name=\"(number)\""), "number") << t;
    EXPECT_EQ(Find(body, "<label>[^<]*<input name=\"(index)\""), "index") << t;
  }
  EXPECT_NE(titles[1].find("926"), std::string::npos);
  EXPECT_NE(titles[3].find("第5位"), std::string::npos);
}

}  // namespace
}  // namespace pl::service
