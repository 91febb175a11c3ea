// The answer pages read the way the desktop program reads them: the body
// converted to code page 936, each value cut out between the markers of
// text/page_markers.h, the very ones the window's handlers use.
#include "service/pages.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "service/tests/page_reading.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using test::MillionDigits;

// Each test passes this shared million-digit index to Answer together with kNoManifest, so every
// page is built from the same digits that MillionDigits returns.
const PiIndex& Million() { return test::MillionIndex(); }

using namespace pl::page_markers;
using namespace test;

// Each case gives the query, the place expected (1-based), up to ten digits before the match and
// twenty after it. For 926 the match starts at place 5, so only places 1 to 4 ("1415") can come
// before it.
TEST(PositionPage, FoundValuesReadAsTheWindowReadsThem) {
  const std::string& d = MillionDigits();
  struct Case {
    std::string number;
    std::string position, before, after;
  };
  // The final 15 digits: found by a plain scan, and nothing can follow them, so the expected text
  // after them is empty.
  const std::string last = d.substr(d.size() - 15);
  // The before-text starts at index p-11 for a match at place p: the match begins at index p-1,
  // and ten digits come before that. For 999999 at place 762, the match covers indices 761 to 766,
  // so the following digits start at 767. The 1000-digit query is the longest one accepted.
  const Case cases[] = {
      {"926", "5", "1415", "53589793238462643383"},
      {"999999", "762", "1870721134", d.substr(767, 20)},
      {"1", "1", "", d.substr(1, 20)},
      {"14159", "1", "", d.substr(5, 20)},
      {d.substr(0, 1000), "1", "", d.substr(1000, 20)},
      {last, std::to_string(test::NaiveFind(d, last)), d.substr(test::NaiveFind(d, last) - 11, 10), ""},
  };
  for (const Case& c : cases) {
    const Reply r = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=" + c.number);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    // The reply is read the way the window reads it: converted to code page 936 and cut between
    // markers.
    const PositionRead got = ReadPosition(r.body);
    EXPECT_EQ(got.position, c.position) << c.number.substr(0, 20);
    EXPECT_EQ(got.before, c.before) << c.number.substr(0, 20);
    EXPECT_EQ(got.after, c.after) << c.number.substr(0, 20);
    EXPECT_TRUE(IsSeconds(got.time)) << got.time;
  }
  // The skeleton itself, byte for byte, after the opening of the body.
  const Reply r = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=926");
  // The time value changes on every request, so the fixed check runs from "<body>\n" only up to
  // where the time value begins.
  const std::size_t body = r.body.find("<body>\n");
  ASSERT_NE(body, std::string::npos);
  const std::string expected =
      "<body>\n<p>数字 926 在小数点后第<strong class=\"text-primary\">5</strong>位</p>\n"
      "<p>附近的数字：<span>1415</span><strong>926</strong><span>53589793238462643383</span></p>\n"
      "<p>执行功能用时<strong class=\"text-primary\">";
  // The first stretch of the body is compared byte for byte.
  EXPECT_EQ(r.body.substr(body, expected.size()), expected);
  // Nothing before the body carries a marker.
  EXPECT_EQ(r.body.substr(0, body).find("<strong"), std::string::npos);
  // Cutting between markers takes the first match in the page, so a marker-like tag in the head
  // would give a wrong value.
  EXPECT_EQ(r.body.substr(0, body).find("<span>"), std::string::npos);
}

// The found page links to the next occurrence with the current place as after=, written as &amp;
// inside the attribute. Following that link must give the place a scan finds after 5, and a link
// onward from there.
TEST(PositionPage, FindNextFollowsTheOccurrences) {
  const std::string& d = MillionDigits();
  const Reply first = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=926");
  EXPECT_NE(first.body.find("/getNextIndex.do?number=926&amp;after=5\""), std::string::npos);
  const Reply next = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=926&after=5");
  const std::uint64_t want = test::NaiveFind(d, "926", 5);
  EXPECT_EQ(ReadPosition(next.body).position, std::to_string(want));
  EXPECT_EQ(ReadPosition(next.body).before, d.substr(want - 11, 10));
  EXPECT_NE(next.body.find("after=" + std::to_string(want) + "\""), std::string::npos);
  // After the last occurrence: the not-found page, status 200.
  const std::string last = d.substr(d.size() - 15);
  // Asking after the only occurrence of the final 15 digits gives the not-found page with status
  // 200, not an error status.
  const Reply none = Answer(Million(), kNoManifest, "GET",
                            "/getNextIndex.do?number=" + last + "&after=" + std::to_string(test::NaiveFind(d, last)));
  EXPECT_EQ(none.status, 200u);
  ExpectNoMarkers(none, "after the last");
}

TEST(PositionPage, NotFoundCarriesNoMarker) {
  const std::string& d = MillionDigits();
  std::string absent = "0123456789012";
  ASSERT_EQ(test::NaiveFind(d, absent), 0u);
  // Three strings a scan does not find: the 13-digit one, a thousand sevens, and the final three
  // digits followed by zeros. Each must give status 200, the not-found text, and no marker.
  for (const std::string& q : {absent, std::string(1000, '7'), d.substr(d.size() - 3) + "000000000"}) {
    ASSERT_EQ(test::NaiveFind(d, q), 0u);
    const Reply r = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=" + q);
    EXPECT_EQ(r.status, 200u) << q.substr(0, 20);
    ExpectNoMarkers(r, q.substr(0, 20));
    EXPECT_NE(r.body.find("在π的小数点后前1000000位中没有找到"), std::string::npos);
  }
}

TEST(LookupPages, RefusedQueriesGet400AndNoMarker) {
  const std::string many(1001, '1');
  // Each target is refused. Cases include an empty or missing value, a sign, a non-digit, a
  // percent-encoded space or non-ASCII character, the misspelled name numbers, a place of 0 or one
  // past the million digits, a number too large for any integer, and after and before given
  // together.
  const char* const targets[] = {
      "/getNextIndex.do?number=",
      "/getNextIndex.do?number=-12",
      "/getNextIndex.do?number=12a",
      "/getNextIndex.do?number=1.5",
      "/getNextIndex.do?number=%2012",
      "/getNextIndex.do?number=%E4%B8%80",
      "/getNextIndex.do",
      "/getNextIndex.do?numbers=12",
      "/getNextIndex.do?number=12&after=x",
      "/getNextIndex.do?number=12&after=1000001",
      "/getNumber.do?index=",
      "/getNumber.do?index=0",
      "/getNumber.do?index=-1",
      "/getNumber.do?index=1000001",
      "/getNumber.do?index=99999999999999999999999999999999",
      "/getNumber.do?index=5x",
      "/getNumber.do?index=+5",
      "/getNumber.do",
      "/list.do",
      "/list.do?number=",
      "/list.do?number=12a",
      "/list.do?number=-12",
      "/list.do?number=12&after=-1",
      "/list.do?number=12&after=1000001",
      "/list.do?number=12&after=99999999999999999999999",
      "/list.do?number=12&before=0",
      "/list.do?number=12&before=1000001",
      "/list.do?number=12&before=x",
      "/list.do?number=12&after=5&before=9",
  };
  for (const char* t : targets) {
    const Reply r = Answer(Million(), kNoManifest, "GET", t);
    EXPECT_EQ(r.status, 400u) << t;
    ExpectNoMarkers(r, t);
  }
  // 1001 digits is one more than the limit. The message quotes both the limit and the length that
  // was sent.
  const Reply long_one = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=" + many);
  EXPECT_EQ(long_one.status, 400u);
  ExpectNoMarkers(long_one, "1001 digits");
  EXPECT_NE(long_one.body.find("最多1000位，这次有1001位"), std::string::npos);
  EXPECT_NE(Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=-12").body.find("负号"), std::string::npos);
  EXPECT_NE(Answer(Million(), kNoManifest, "GET", "/getNumber.do?index=0").body.find("1到1000000之间"), std::string::npos);
}

TEST(LookupPages, WhatTheUserTypedIsEscaped) {
  // The query decodes to a script tag. It must come back only in escaped form, never raw.
  const Reply r = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=%3Cscript%3Ealert(1)%3C/script%3E");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body.find("<script>"), std::string::npos);
  EXPECT_NE(r.body.find("&lt;script&gt;"), std::string::npos);
}

// The number form is filled with what was asked: a valid digit string
// whole, however long (cut to 60 characters it no longer matched the form's
// own pattern, so the page could not be sent again), anything else shown
// back through the 60-character echo.
TEST(LookupPages, TheFormKeepsAValidQueryWhole) {
  // Both strings are 1000 digits long, so neither is cut down. The first is found at place 1. The
  // second is 999 sevens and a 0, which a scan does not find, so the form keeps the query whole
  // whether or not it is found.
  const std::string& d = MillionDigits();
  const std::string found = d.substr(0, 1000), absent = std::string(999, '7') + "0";
  ASSERT_EQ(test::NaiveFind(d, absent), 0u);
  for (const std::string& q : {found, absent}) {
    const Reply r = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=" + q);
    EXPECT_NE(r.body.find("autocomplete=\"off\" value=\"" + q + "\""), std::string::npos) << q.substr(0, 20);
  }
  // An invalid query (1001 ones) is echoed as its first 60 characters followed by "...".
  const Reply too_long = Answer(Million(), kNoManifest, "GET", "/getNextIndex.do?number=" + std::string(1001, '1'));
  EXPECT_NE(too_long.body.find("value=\"" + std::string(60, '1') + "...\""), std::string::npos);
}

// Each case gives the place typed, the place shown, up to ten digits before it, the digit itself
// and up to twenty digits after it. "0005" shows that leading zeros are accepted and shown as 5.
TEST(PlacePage, ValuesReadAsTheWindowReadsThem) {
  const std::string& d = MillionDigits();
  struct Case {
    std::string index;
    std::string place, before, digit, after;
  };
  // Place 11 has places 1 to 10 before it. Place 999990 has only ten digits after it, and place
  // 1000000 has none.
  const Case cases[] = {
      {"5", "5", "1415", "9", "26535897932384626433"},
      {"1", "1", "", "1", d.substr(1, 20)},
      {"11", "11", "1415926535", d.substr(10, 1), d.substr(11, 20)},
      {"0005", "5", "1415", "9", "26535897932384626433"},
      {"999990", "999990", d.substr(999979, 10), d.substr(999989, 1), d.substr(999990)},
      {"1000000", "1000000", d.substr(999989, 10), d.substr(999999, 1), ""},
  };
  for (const Case& c : cases) {
    const Reply r = Answer(Million(), kNoManifest, "GET", "/getNumber.do?index=" + c.index);
    EXPECT_EQ(r.status, 200u) << c.index;
    const PlaceRead got = ReadPlace(r.body);
    EXPECT_EQ(got.place, c.place) << c.index;
    EXPECT_EQ(got.before, c.before) << c.index;
    EXPECT_EQ(got.digit, c.digit) << c.index;
    EXPECT_EQ(got.after, c.after) << c.index;
    EXPECT_TRUE(IsSeconds(got.time)) << got.time;
  }
  const Reply r = Answer(Million(), kNoManifest, "GET", "/getNumber.do?index=5");
  // The digit's tag is written with spaces, class = "text-primary", unlike the value's tag.
  // ExpectNoMarkers looks for that exact spelling.
  const std::string expected =
      "<body>\n<p>小数点后第<strong class=\"text-primary\">5</strong>位</p>\n"
      "<p>数字是：<span>1415</span><strong class = \"text-primary\">9</strong>"
      "<span>26535897932384626433</span></p>\n<p>执行功能用时<strong class=\"text-primary\">";
  EXPECT_EQ(r.body.substr(r.body.find("<body>\n"), expected.size()), expected);
}

// The JSON search gives the first place, the total count from a plain scan, the text around the
// match and the elapsed seconds as the last field. Replies are marked cross-origin.
TEST(Api, SearchAndDigits) {
  const std::string& d = MillionDigits();
  Reply r = Answer(Million(), kNoManifest, "GET", "/api/search?q=926");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_TRUE(r.cross_origin);
  EXPECT_NE(r.body.find("\"position\":5,"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"count\":" + std::to_string(test::NaiveCount(d, "926")) + ","), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("\"before\":\"1415\",\"following\":\"53589793238462643383\""), std::string::npos) << r.body;
  EXPECT_TRUE(std::regex_search(r.body, std::regex("\"seconds\":[0-9]+\\.[0-9]{6}\\}")));

  r = Answer(Million(), kNoManifest, "GET", "/api/search?q=926&after=5");
  EXPECT_NE(r.body.find("\"position\":" + std::to_string(test::NaiveFind(d, "926", 5)) + ","), std::string::npos);
  r = Answer(Million(), kNoManifest, "GET", "/api/search?q=0123456789012");
  // A string that is not found gives a null position and a count of 0, not an error.
  EXPECT_NE(r.body.find("\"position\":null,\"count\":0,"), std::string::npos) << r.body;

  r = Answer(Million(), kNoManifest, "GET", "/api/digits?start=1&count=10");
  EXPECT_NE(r.body.find("\"start\":1,\"count\":10,\"digits\":\"1415926535\""), std::string::npos) << r.body;
  // Asking for 10000 digits from place 999995 gives only the six that are left.
  r = Answer(Million(), kNoManifest, "GET", "/api/digits?start=999995&count=10000");
  EXPECT_NE(r.body.find("\"count\":6,\"digits\":\"" + d.substr(999994) + "\""), std::string::npos) << r.body;
  // 10000 digits is the largest count accepted; 10001 and 0 are refused below.
  r = Answer(Million(), kNoManifest, "GET", "/api/digits?start=1&count=10000");
  EXPECT_NE(r.body.find(d.substr(0, 10000) + "\""), std::string::npos);

  for (const char* bad : {"/api/search", "/api/search?q=", "/api/search?q=-1", "/api/search?q=1&after=-1",
                          "/api/digits", "/api/digits?start=0", "/api/digits?start=1000001",
                          "/api/digits?start=1&count=10001", "/api/digits?start=1&count=0"}) {
    r = Answer(Million(), kNoManifest, "GET", bad);
    EXPECT_EQ(r.status, 400u) << bad;
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8") << bad;
    // Every refusal has the same shape: an error code of lowercase letters and underscores, a
    // message and a trailing newline.
    EXPECT_TRUE(std::regex_search(r.body, std::regex("^\\{\"error\":\"[a-z_]+\",\"message\":\"[^\"]+\"\\}\n$"))) << r.body;
  }
}

// The home page has both forms, no script and no "http" at all. POST gets 405 with the allowed
// methods, and OPTIONS on the API gets 204 with cross-origin set. Unknown paths get 404, and
// ProtocolError passes its status through.
TEST(Routes, HomeMethodsAndUnknownPaths) {
  Reply r = Answer(Million(), kNoManifest, "GET", "/");
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("<form action=\"/getNextIndex.do\" method=\"get\">"), std::string::npos);
  EXPECT_NE(r.body.find("<form action=\"/getNumber.do\" method=\"get\">"), std::string::npos);
  EXPECT_EQ(r.body.find("<script"), std::string::npos);
  EXPECT_EQ(r.body.find("http"), std::string::npos);  // no external asset
  ExpectNoMarkers(r, "home");

  r = Answer(Million(), kNoManifest, "POST", "/getNumber.do?index=5");
  EXPECT_EQ(r.status, 405u);
  EXPECT_EQ(r.allow, "GET, HEAD");
  r = Answer(Million(), kNoManifest, "OPTIONS", "/api/search?q=1");
  EXPECT_EQ(r.status, 204u);
  EXPECT_TRUE(r.cross_origin);
  r = Answer(Million(), kNoManifest, "GET", "/nothing-here");
  EXPECT_EQ(r.status, 404u);
  ExpectNoMarkers(r, "404");
  EXPECT_EQ(Answer(Million(), kNoManifest, "GET", "/api/nothing").status, 404u);
  EXPECT_EQ(ProtocolError(Million(), 431).status, 431u);
  ExpectNoMarkers(ProtocolError(Million(), 400), "400");
}

// The first of repeated names wins. A name without '=' is found with an empty value, and "numbers"
// does not match "number". '+' decodes to a space, and an incomplete or invalid percent escape is
// kept as written.
TEST(QueryValue, DecodesAndFindsTheFirst) {
  struct Case {
    const char* query;
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"number=926", "number", true, "926"},
      {"a=1&number=926&number=5", "number", true, "926"},
      {"number=", "number", true, ""},
      {"number", "number", true, ""},
      {"numbers=1", "number", false, ""},
      {"", "number", false, ""},
      {"q=%39%32%36", "q", true, "926"},
      {"q=a+b%2", "q", true, "a b%2"},
      {"q=%zz", "q", true, "%zz"},
  };
  for (const Case& c : cases) {
    // The value is preset and checked only when the name is found, so what QueryValue leaves in it
    // otherwise is not tested.
    std::string value = "unchanged";
    EXPECT_EQ(QueryValue(c.query, c.name, value), c.found) << c.query;
    if (c.found) {
      EXPECT_EQ(value, c.value) << c.query;
    }
  }
}

}  // namespace
}  // namespace pl::service
