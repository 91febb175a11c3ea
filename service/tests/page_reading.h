// Reading the service's pages in tests the way the desktop program reads
// them: the body converted to code page 936, each value cut out between the
// markers of text/page_markers.h, the very ones the window's handlers use.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "service/pages.h"
#include "text/page_markers.h"
#include "text/text.h"

namespace pl::service::test {

using namespace pl::page_markers;

// The million digits have no manifest beside them.
inline const DigitsOrigin kNoManifest{};

// The page converted to code page 936, as the window's page box holds it.
inline pl::Text AsTheWindowHoldsIt(const std::string& body) { return pl::Utf8ToCp936(pl::Bytes(body)); }

inline std::string Cut(const pl::Text& page, std::u8string_view left, std::u8string_view right) {
  return pl::ValueBetweenMarkers(page, left, right).str();
}

// A marker's bytes in a page as the service sends it (UTF-8).
inline std::string Sent(std::u8string_view marker) { return std::string(pl::MarkerUtf8(marker)); }

// What the position lookup page shows, read as the window reads it.
struct PositionRead {
  std::string position, before, after, time;
};
inline PositionRead ReadPosition(const std::string& body) {
  const pl::Text page = AsTheWindowHoldsIt(body);
  return {Cut(page, kValueStart, kValueEnd), Cut(page, kBeforeMatchStart, kDigitsEnd),
          Cut(page, kFollowingStart, kDigitsEnd), Cut(page, kTimeStart, kValueEnd)};
}

// What the digit lookup page shows.
struct PlaceRead {
  std::string place, before, digit, after, time;
};
inline PlaceRead ReadPlace(const std::string& body) {
  const pl::Text page = AsTheWindowHoldsIt(body);
  return {Cut(page, kValueStart, kValueEnd), Cut(page, kBeforePlaceStart, kDigitsEnd),
          Cut(page, kDigitStart, kValueEnd), Cut(page, kFollowingStart, kDigitsEnd), Cut(page, kTimeStart, kValueEnd)};
}

inline bool IsSeconds(const std::string& s) { return std::regex_match(s, std::regex("[0-9]+\\.[0-9]{6}")); }

// A page that answers nothing: no value marker of either page anywhere.
inline void ExpectNoMarkers(const Reply& r, const std::string& what) {
  EXPECT_EQ(r.body.find(Sent(kValueStart)), std::string::npos) << what;
  EXPECT_EQ(r.body.find("<strong class = \"text-primary\">"), std::string::npos) << what;
  EXPECT_EQ(r.body.find(Sent(kBeforeMatchStart)), std::string::npos) << what;
  EXPECT_EQ(r.body.find(Sent(kFollowingStart)), std::string::npos) << what;
  const PositionRead p = ReadPosition(r.body);
  EXPECT_EQ(p.position + p.before + p.after + p.time, "") << what;
  const PlaceRead q = ReadPlace(r.body);
  EXPECT_EQ(q.place + q.before + q.digit + q.after + q.time, "") << what;
}

}  // namespace pl::service::test
