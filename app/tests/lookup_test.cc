// The two lookup handlers over in-memory controls and canned answers.
#include "app/lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controls.h"
#include "app/tests/canned_pages.h"
#include "app/tests/test_print.h"

namespace pl {
namespace {

using testing::DigitsFoundPage;
using testing::DigitsNotFoundPage;
using testing::PageWithoutMarkers;
using testing::PositionFoundPage;
using testing::PositionNotFoundPage;

constexpr const char* kBase = "http://service.test/";

// A fetch function that answers every request with one page under one
// status and records the addresses asked for. No status: the request failed
// (no body, the headers left as they were).
struct CannedService {
  Bytes page;
  std::vector<std::string> asked;
  const char* status = "200 OK";
  // The function captures this, so the CannedService must outlive every call through it. The
  // address is recorded before status is checked, so a failed request still counts as one request
  // asked.
  FetchFunction Fetch() {
    return [this](const Text& url, Text* headers) {
      asked.push_back(url.str());
      // A null status returns an empty body and leaves *headers as the handler set it; otherwise
      // the headers carry the status line that AnswerHeaders builds.
      if (!status) return Bytes();
      *headers = testing::AnswerHeaders(status);
      return page;
    };
  }
};

// One result control as a case expects it after an answer: its name, its text and whether it is
// visible.
struct Shown {
  const char* control;
  const char* text;
  bool visible;
};

// Checks only the listed controls, so a case that leaves a label out does not check it; the name
// is traced as UTF-8 so failures are readable.
void ExpectShown(const MemoryControls& c, const std::vector<Shown>& expected) {
  for (const Shown& s : expected) {
    SCOPED_TRACE(Cp936ToUtf8(s.control));
    EXPECT_EQ(c.ReadText(s.control), Text(s.text));
    EXPECT_EQ(c.IsVisible(s.control), s.visible);
  }
}

// With a non-null status other than "200 OK", the page is served under that status, e.g. a 503
// with a page that has no markers.
struct PositionCase {
  const char* name;
  Bytes page;
  std::vector<Shown> shown;
  const char* status = "200 OK";  // null: the request failed
};

// After each answer: the result labels of the first page, their texts and
// whether they are shown.
std::vector<PositionCase> PositionCases() {
  // The order is relied on: FoundNotFoundFoundAgain picks cases by index (0 found, 2 not found, 4
  // request failed, 5 service failing, 6 refused) and EachPageKeepsItsOwnAnswer uses index 0. A
  // marker-less page under 200 or 400 shows 没找到！, while a failed request or a 503 shows 无法连接到服务器！.
  // In every failing case 透明标签15 holds only "秒".
  return {
      {"found",
       PositionFoundPage(),
       {{"透明标签3", "在小数后", true},
        {"透明标签6", "5", true},
        {"透明标签7", "成功找到数字：", true},
        {"透明标签8", "1415", true},
        {"透明标签9", "926", true},
        {"透明标签10", "5358979323", true},
        {"透明标签14", "执行功能用时：", true},
        {"透明标签15", "0.012秒", true}}},
      {"found after look-alikes of the markers",
       testing::PositionFoundPageWithEarlierLookalikes(),
       {{"透明标签3", "在小数后", true},
        {"透明标签6", "5", true},
        {"透明标签8", "1415", true},
        {"透明标签9", "926", true},
        {"透明标签10", "5358979323", true},
        {"透明标签15", "0.012秒", true}}},
      {"not found",
       PositionNotFoundPage(),
       {{"透明标签3", "没找到！", true},
        {"透明标签6", "", true},
        {"透明标签7", "成功找到数字：", false},
        {"透明标签8", "", true},
        {"透明标签9", "", true},
        {"透明标签10", "", true},
        {"透明标签14", "执行功能用时：", false},
        {"透明标签15", "0.300秒", false}}},
      {"no markers",
       PageWithoutMarkers(),
       {{"透明标签3", "没找到！", true},
        {"透明标签6", "", true},
        {"透明标签7", "成功找到数字：", false},
        {"透明标签9", "", true},
        {"透明标签14", "执行功能用时：", false},
        {"透明标签15", "秒", false}}},
      {"request failed",
       Bytes(),
       {{"透明标签3", "无法连接到服务器！", true},
        {"透明标签6", "", true},
        {"透明标签7", "成功找到数字：", false},
        {"透明标签8", "", true},
        {"透明标签9", "", true},
        {"透明标签10", "", true},
        {"透明标签14", "执行功能用时：", false},
        {"透明标签15", "秒", false}},
       nullptr},
      {"service failing",
       PageWithoutMarkers(),
       {{"透明标签3", "无法连接到服务器！", true},
        {"透明标签6", "", true},
        {"透明标签7", "成功找到数字：", false},
        {"透明标签9", "", true},
        {"透明标签14", "执行功能用时：", false},
        {"透明标签15", "秒", false}},
       "503 Service Unavailable"},
      {"refused query",
       PageWithoutMarkers(),
       {{"透明标签3", "没找到！", true},
        {"透明标签6", "", true},
        {"透明标签7", "成功找到数字：", false},
        {"透明标签14", "执行功能用时：", false}},
       "400 Bad Request"},
  };
}

// Every case starts from fresh controls with "926" typed. It checks that exactly one request went
// out and that 编辑框2 holds the raw page converted from UTF-8 to code page 936, whatever the answer
// was.
TEST(LookUpPosition, EachAnswerFromStart) {
  for (const PositionCase& k : PositionCases()) {
    SCOPED_TRACE(k.name);
    MemoryControls c;
    c.WriteText("编辑框1", "926");
    CannedService service{k.page, {}, k.status};
    LookUpPosition(c, service.Fetch(), kBase);
    ASSERT_EQ(service.asked, std::vector<std::string>{"http://service.test/getNextIndex.do?number=926"});
    EXPECT_EQ(c.ReadText("编辑框2"), Utf8ToCp936(k.page));
    ExpectShown(c, k.shown);
  }
}

// One set of controls is carried through a sequence of answers, so each answer must undo what the
// one before left. For example, after "not found" hides 透明标签7, the next "found" must show it
// again, and after a failure the next answer must replace the empty digits.
TEST(LookUpPosition, FoundNotFoundFoundAgain) {
  const std::vector<PositionCase> cases = PositionCases();
  MemoryControls c;
  c.WriteText("编辑框1", "926");
  for (int i : {0, 2, 4, 1, 3, 0, 5, 0, 6}) {
    SCOPED_TRACE(cases[i].name);
    CannedService service{cases[i].page, {}, cases[i].status};
    LookUpPosition(c, service.Fetch(), kBase);
    ExpectShown(c, cases[i].shown);
  }
}

// The address carries the text exactly as typed: "" asks "number=" with nothing after it, and
// "0926" keeps its leading zero.
TEST(LookUpPosition, SendsTheBoxTextAsItStands) {
  // The digits repeated in 透明标签9 are the box's, not the page's; an empty
  // box still asks.
  for (const char* typed : {"", "0926", "-1"}) {
    MemoryControls c;
    c.WriteText("编辑框1", typed);
    CannedService service{PositionFoundPage(), {}};
    LookUpPosition(c, service.Fetch(), kBase);
    ASSERT_EQ(service.asked.size(), 1u);
    EXPECT_EQ(service.asked[0], std::string("http://service.test/getNextIndex.do?number=") + typed);
    EXPECT_EQ(c.ReadText("透明标签9"), Text(typed));
  }
}

// The position marker holds a single blank; the handler treats it as found, so only an empty value
// reads as not found. The controls start with no typed text.
TEST(LookUpPosition, BlankPositionCountsAsFound) {
  MemoryControls c;
  CannedService service{testing::Utf8(u8"<strong class=\"text-primary\"> </strong>"), {}};
  LookUpPosition(c, service.Fetch(), kBase);
  EXPECT_EQ(c.ReadText("透明标签3"), Text("在小数后"));
  EXPECT_TRUE(c.IsVisible("透明标签7"));
}

// Only a first line of the form "HTTP/x code" counts, and the code is three digits; "HTTP/1.1 502"
// counts with no reason phrase and no line end. Empty headers, a status line that is not first,
// "5x3" or only two digits all give 0.
TEST(AnswerStatus, FromTheStatusLine) {
  const struct {
    const char* headers;
    int status;
  } cases[] = {
      {"HTTP/1.1 503 Service Unavailable\r\nServer: x\r\n\r\n", 503},
      {"HTTP/1.0 200 OK\r\n", 200},
      {"HTTP/2 404\r\n", 404},
      {"HTTP/1.1 502", 502},
      {"", 0},
      {"Server: x\r\nHTTP/1.1 500 x\r\n", 0},
      {"HTTP/1.1 5x3 Odd\r\n", 0},
      {"HTTP/1.1 50\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerStatus(c.headers), c.status) << c.headers;
}

// The second page's counterpart of PositionCase, with the same status rule.
struct DigitsCase {
  const char* name;
  Bytes page;
  std::vector<Shown> shown;
  const char* status = "200 OK";  // null: the request failed
};

// Indices 0 to 6 are picked by FoundNotFoundFoundAgain and index 2 by EachPageKeepsItsOwnAnswer.
// In these pages the digit's marker is written with blanks around its equals sign. A 502 with a
// page counts as a connection failure, while a 404 with no body counts as not found.
std::vector<DigitsCase> DigitsCases() {
  return {
      {"found",
       DigitsFoundPage(),
       {{"透明标签13", "在小数点后", true},
        {"透明标签17", "5", true},
        {"透明标签16", "数字是：", true},
        {"透明标签21", "1415", true},
        {"透明标签19", "9", true},
        {"透明标签20", "2653589793", true},
        {"透明标签22", "执行功能用时：", true},
        {"透明标签18", "0.002秒", true}}},
      {"found after look-alikes of the markers",
       testing::DigitsFoundPageWithEarlierLookalikes(),
       {{"透明标签13", "在小数点后", true},
        {"透明标签17", "5", true},
        {"透明标签21", "1415", true},
        {"透明标签19", "9", true},
        {"透明标签20", "2653589793", true},
        {"透明标签18", "0.002秒", true}}},
      {"not found",
       DigitsNotFoundPage(),
       {{"透明标签13", "没找到！", true},
        {"透明标签17", "", true},
        {"透明标签16", "数字是：", false},
        {"透明标签21", "", true},
        {"透明标签19", "", true},
        {"透明标签20", "", true},
        {"透明标签22", "执行功能用时：", false},
        {"透明标签18", "0.001秒", false}}},
      {"no markers",
       PageWithoutMarkers(),
       {{"透明标签13", "没找到！", true},
        {"透明标签17", "", true},
        {"透明标签16", "数字是：", false},
        {"透明标签22", "执行功能用时：", false},
        {"透明标签18", "秒", false}}},
      {"request failed",
       Bytes(),
       {{"透明标签13", "无法连接到服务器！", true},
        {"透明标签17", "", true},
        {"透明标签16", "数字是：", false},
        {"透明标签21", "", true},
        {"透明标签19", "", true},
        {"透明标签20", "", true},
        {"透明标签22", "执行功能用时：", false},
        {"透明标签18", "秒", false}},
       nullptr},
      {"proxy: service down",
       testing::Utf8(u8"<html><body><h1>502 Bad Gateway</h1></body></html>"),
       {{"透明标签13", "无法连接到服务器！", true},
        {"透明标签17", "", true},
        {"透明标签16", "数字是：", false},
        {"透明标签22", "执行功能用时：", false},
        {"透明标签18", "秒", false}},
       "502 Bad Gateway"},
      {"refused query, no body",
       Bytes(),
       {{"透明标签13", "没找到！", true},
        {"透明标签17", "", true},
        {"透明标签16", "数字是：", false},
        {"透明标签18", "秒", false}},
       "404 Not Found"},
  };
}

// The raw page goes to 编辑框4, which stays hidden after every answer.
TEST(LookUpDigits, EachAnswerFromStart) {
  for (const DigitsCase& k : DigitsCases()) {
    SCOPED_TRACE(k.name);
    MemoryControls c;
    c.WriteText("编辑框3", "5");
    CannedService service{k.page, {}, k.status};
    LookUpDigits(c, service.Fetch(), kBase);
    ASSERT_EQ(service.asked, std::vector<std::string>{"http://service.test/getNumber.do?index=5"});
    EXPECT_EQ(c.ReadText("编辑框4"), Utf8ToCp936(k.page));
    EXPECT_FALSE(c.IsVisible("编辑框4"));
    ExpectShown(c, k.shown);
  }
}

// Uses the same sequence as the position test, so each digits answer must also reset the labels
// the previous one changed.
TEST(LookUpDigits, FoundNotFoundFoundAgain) {
  const std::vector<DigitsCase> cases = DigitsCases();
  MemoryControls c;
  c.WriteText("编辑框3", "5");
  for (int i : {0, 2, 4, 1, 3, 0, 5, 0, 6}) {
    SCOPED_TRACE(cases[i].name);
    CannedService service{cases[i].page, {}, cases[i].status};
    LookUpDigits(c, service.Fetch(), kBase);
    ExpectShown(c, cases[i].shown);
  }
}

// The place 1000000000 goes into the address unchanged, and the empty span after the digit is
// accepted.
TEST(LookUpDigits, LastPlaceIsShownAsTheServiceAnswers) {
  MemoryControls c;
  c.WriteText("编辑框3", "1000000000");
  CannedService service{testing::Utf8(u8"<strong class=\"text-primary\">1000000000</strong>是：<span>5779458151</span>"
                                      u8"<strong class = \"text-primary\">9</strong><span></span>"
                                      u8"时<strong class=\"text-primary\">0.004</strong>"),
                        {}};
  LookUpDigits(c, service.Fetch(), kBase);
  EXPECT_EQ(service.asked[0], "http://service.test/getNumber.do?index=1000000000");
  EXPECT_EQ(c.ReadText("透明标签17"), Text("1000000000"));
  EXPECT_EQ(c.ReadText("透明标签19"), Text("9"));
  EXPECT_EQ(c.ReadText("透明标签18"), Text("0.004秒"));

  // With no answer nothing is made up for that place either.
  CannedService down{Bytes(), {}, nullptr};
  LookUpDigits(c, down.Fetch(), kBase);
  EXPECT_EQ(c.ReadText("透明标签19"), Text(""));
  EXPECT_EQ(c.ReadText("透明标签18"), Text("秒"));
}

// Without blanks around "=", the digit's marker does not match, so 透明标签19 stays empty while the
// place and the following digits are still read.
TEST(LookUpDigits, DigitMarkerNeedsTheBlanksAroundItsEqualsSign) {
  MemoryControls c;
  CannedService service{testing::Utf8(u8"<strong class=\"text-primary\">5</strong>是：<span>1415</span>"
                                      u8"<strong class=\"text-primary\">9</strong><span>26</span>"),
                        {}};
  LookUpDigits(c, service.Fetch(), kBase);
  EXPECT_EQ(c.ReadText("透明标签17"), Text("5"));
  EXPECT_EQ(c.ReadText("透明标签19"), Text(""));
  EXPECT_EQ(c.ReadText("透明标签20"), Text("26"));
}

// The two handlers write disjoint controls: a not-found digits answer leaves the first page's
// found labels and its raw page in 编辑框2 untouched.
TEST(LookUpPages, EachPageKeepsItsOwnAnswer) {
  MemoryControls c;
  c.WriteText("编辑框1", "926");
  c.WriteText("编辑框3", "5");
  CannedService position{PositionFoundPage(), {}};
  CannedService digits{DigitsNotFoundPage(), {}};
  LookUpPosition(c, position.Fetch(), kBase);
  LookUpDigits(c, digits.Fetch(), kBase);
  EXPECT_EQ(c.ReadText("编辑框2"), Utf8ToCp936(PositionFoundPage()));
  ExpectShown(c, PositionCases()[0].shown);
  ExpectShown(c, DigitsCases()[2].shown);
}

}  // namespace
}  // namespace pl
