#include "app/lookup.h"

#include "text/page_markers.h"

namespace pl {
namespace {

// The markers around the values come from text/page_markers.h, shared with
// the service's tests; each value is cut out of the page text as the page
// box holds it (code page 936).
using page_markers::kBeforeMatchStart;
using page_markers::kBeforePlaceStart;
using page_markers::kDigitsEnd;
using page_markers::kDigitStart;
using page_markers::kFollowingStart;
using page_markers::kTimeStart;
using page_markers::kValueEnd;
using page_markers::kValueStart;

// What the window writes after the service's time.
constexpr const char* kSeconds = "秒";

// What a page shows in place of its result heading when the request got no
// answer at all, and when the answer held no result.
constexpr const char* kNoConnectionText = "无法连接到服务器！";
constexpr const char* kNotFoundText = "没找到！";

// The heading of a page that shows no result. A request that got no answer
// (nothing came back: no body and no status), and an answer of status 5xx
// (the service failing, or a proxy saying that it is down), are not a search
// that found nothing; any other answer, a refused query (4xx) included, is.
Text NoResultText(const Bytes& body, const Text& raw_headers) {
  const int status = AnswerStatus(raw_headers);
  const bool no_answer = body.empty() && status == 0;
  return (no_answer || (status >= 500 && status <= 599)) ? kNoConnectionText : kNotFoundText;
}

}  // namespace

int AnswerStatus(const Text& raw_headers) {
  // "HTTP/1.1 503 Service Unavailable": the three digits after the first blank.
  const Text line = TextBefore(Concat(raw_headers, "\r\n"), "\r\n");
  if (TextLeft(line, 5) != Text("HTTP/")) return 0;
  const int blank = FindText(line, " ");
  if (blank == -1) return 0;
  const Text code = TextMid(line, blank + 1, 3);
  for (const char c : code.view()) {
    if (c < '0' || c > '9') return 0;
  }
  return TextLength(code) == 3 ? ToInt(code) : 0;
}

void LookUpPosition(Controls& c, const FetchFunction& fetch, const Text& base_address) {
  const Text url = Concat(base_address, "getNextIndex.do?number=", c.ReadText("编辑框1"));
  Text headers;
  const Bytes body = fetch(url, &headers);
  c.WriteText("编辑框2", Utf8ToCp936(body));

  c.WriteText("透明标签6", ValueBetweenMarkers(c.ReadText("编辑框2"), kValueStart, kValueEnd));
  c.WriteText("透明标签8", ValueBetweenMarkers(c.ReadText("编辑框2"), kBeforeMatchStart, kDigitsEnd));
  c.WriteText("透明标签9", c.ReadText("编辑框1"));
  c.WriteText("透明标签10", ValueBetweenMarkers(c.ReadText("编辑框2"), kFollowingStart, kDigitsEnd));
  c.WriteText("透明标签15", Concat(ValueBetweenMarkers(c.ReadText("编辑框2"), kTimeStart, kValueEnd), kSeconds));

  // An empty position is the only sign that the digits were not found.
  if (CompareText(c.ReadText("透明标签6"), "") == 0) {
    c.SetVisible("透明标签7", false);
    c.WriteText("透明标签3", NoResultText(body, headers));
    c.SetVisible("透明标签3", true);
    c.WriteText("透明标签9", "");
    c.SetVisible("透明标签14", false);
    c.SetVisible("透明标签15", false);
  } else {
    c.SetVisible("透明标签7", true);
    c.SetVisible("透明标签3", true);
    c.WriteText("透明标签3", "在小数后");
    c.SetVisible("透明标签14", true);
    c.SetVisible("透明标签15", true);
  }
}

void LookUpDigits(Controls& c, const FetchFunction& fetch, const Text& base_address) {
  const Text url = Concat(base_address, "getNumber.do?index=", c.ReadText("编辑框3"));
  Text headers;
  const Bytes body = fetch(url, &headers);
  c.WriteText("编辑框4", Utf8ToCp936(body));

  c.WriteText("透明标签17", ValueBetweenMarkers(c.ReadText("编辑框4"), kValueStart, kValueEnd));
  c.WriteText("透明标签21", ValueBetweenMarkers(c.ReadText("编辑框4"), kBeforePlaceStart, kDigitsEnd));
  c.WriteText("透明标签19", ValueBetweenMarkers(c.ReadText("编辑框4"), kDigitStart, kValueEnd));
  c.WriteText("透明标签20", ValueBetweenMarkers(c.ReadText("编辑框4"), kFollowingStart, kDigitsEnd));
  c.WriteText("透明标签18", Concat(ValueBetweenMarkers(c.ReadText("编辑框4"), kTimeStart, kValueEnd), kSeconds));

  // Every place, 1000000000 included, is shown as the service answers it.
  if (CompareText(c.ReadText("透明标签17"), "") == 0) {
    c.WriteText("透明标签13", NoResultText(body, headers));
    c.SetVisible("透明标签16", false);
    c.SetVisible("透明标签22", false);
    c.SetVisible("透明标签18", false);
    c.SetVisible("透明标签13", true);
  } else {
    c.WriteText("透明标签13", "在小数点后");
    c.SetVisible("透明标签16", true);
    c.SetVisible("透明标签22", true);
    c.SetVisible("透明标签13", true);
    c.SetVisible("透明标签18", true);
  }
}

}  // namespace pl
