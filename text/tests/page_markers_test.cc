// The service's page markers: the shared header must give the window the
// very bytes it has always matched (code page 936, written here as this
// folder's literals) and the service's side their UTF-8 form, so that a
// marker changed or shortened in the header shows here.
#include "text/page_markers.h"

#include <gtest/gtest.h>

#include "text/tests/test_print.h"

namespace pl {
namespace {

TEST(PageMarkers, EachSideGetsTheMarkerInItsEncoding) {
  struct Case {
    std::u8string_view marker;
    const char* cp936;  // this folder's literals are code page 936
  };
  const Case cases[] = {
      {page_markers::kValueStart, "<strong class=\"text-primary\">"},
      {page_markers::kValueEnd, "</strong>"},
      {page_markers::kTimeStart, "时<strong class=\"text-primary\">"},
      {page_markers::kFollowingStart, "</strong><span>"},
      {page_markers::kDigitsEnd, "</span>"},
      {page_markers::kBeforeMatchStart, "：<span>"},
      {page_markers::kBeforePlaceStart, "是：<span>"},
      {page_markers::kDigitStart, "</span><strong class = \"text-primary\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Cp936ToUtf8(c.cp936));
    EXPECT_EQ(MarkerText(c.marker), Text(c.cp936));
    EXPECT_EQ(MarkerUtf8(c.marker), Cp936ToUtf8(c.cp936));
  }
  // The full-width colon and the two characters, byte for byte in both forms.
  EXPECT_EQ(MarkerText(page_markers::kBeforePlaceStart), Text("\xCA\xC7\xA3\xBA<span>"));
  EXPECT_EQ(MarkerUtf8(page_markers::kTimeStart).substr(0, 3), "\xE6\x97\xB6");
}

TEST(PageMarkers, ValueBetweenMarkersReadsAConvertedPage) {
  const Text page = Utf8ToCp936(Bytes(MarkerUtf8(
      u8"<p>数字是：<span>1415</span><strong class = \"text-primary\">9</strong><span>2653</span></p>"
      u8"<p>执行功能用时<strong class=\"text-primary\">0.000004</strong>秒</p>")));
  using namespace page_markers;
  EXPECT_EQ(ValueBetweenMarkers(page, kBeforePlaceStart, kDigitsEnd), Text("1415"));
  EXPECT_EQ(ValueBetweenMarkers(page, kDigitStart, kValueEnd), Text("9"));
  EXPECT_EQ(ValueBetweenMarkers(page, kFollowingStart, kDigitsEnd), Text("2653"));
  EXPECT_EQ(ValueBetweenMarkers(page, kTimeStart, kValueEnd), Text("0.000004"));
  EXPECT_EQ(ValueBetweenMarkers(Text("<p>503</p>"), kValueStart, kValueEnd), Text());
}

}  // namespace
}  // namespace pl
