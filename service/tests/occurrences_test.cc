// The occurrence questions of the pages against a plain scan of the digits:
// over the million digits of pi with random strings and places, and over
// small files shaped to drive each bounded path (a walk, a scan, the
// bisection, an estimate).
#include "service/occurrences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using test::MillionDigits;
using test::MillionIndex;

// Every place at which q begins, ascending.
std::vector<std::uint64_t> AllPlaces(std::string_view d, std::string_view q) {
  std::vector<std::uint64_t> places;
  for (std::size_t s = d.find(q); s != std::string_view::npos; s = d.find(q, s + 1)) places.push_back(s + 1);
  return places;
}

// Random strings that occur in the digits (taken from them), 1 to 7 digits
// long, each with one of its occurrences.
struct Drawn {
  std::string q;
  std::uint64_t place;
};
std::vector<Drawn> DrawStrings(std::string_view d, int how_many, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Drawn> out;
  for (int i = 0; i < how_many; ++i) {
    const std::size_t len = 1 + rng() % 7;
    const std::size_t at = rng() % (d.size() - len + 1);
    out.push_back({std::string(d.substr(at, len)), at + 1});
  }
  return out;
}

TEST(Occurrences, AfterAndBeforeAgreeWithAScan) {
  const std::string& d = MillionDigits();
  const PiIndex& index = MillionIndex();
  for (const Drawn& c : DrawStrings(d, 150, 20)) {
    const std::vector<std::uint64_t> all = AllPlaces(d, c.q);
    const auto at = std::lower_bound(all.begin(), all.end(), c.place);
    ASSERT_TRUE(at != all.end() && *at == c.place);
    const std::size_t k = static_cast<std::size_t>(at - all.begin());  // how many lie before
    // The five after it.
    const std::vector<std::uint64_t> after(at + 1, std::min(all.end(), at + 6));
    EXPECT_EQ(PlacesAfter(index, c.q, c.place, 5), after) << c.q << " after " << c.place;
    // The one before it, and the hundred before it.
    EXPECT_EQ(PlaceBefore(index, c.q, c.place), k > 0 ? all[k - 1] : 0u) << c.q << " before " << c.place;
    const PlacesBack back = PlacesBefore(index, c.q, c.place, 100, 1000);
    ASSERT_TRUE(back.complete) << c.q;
    EXPECT_EQ(back.places, std::vector<std::uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(k - std::min<std::size_t>(k, 100)), at))
        << c.q << " before " << c.place;
  }
  // The ends: nothing before place 1 or the first occurrence, nothing after
  // the last, nothing at all for a string that does not occur.
  const std::string absent = "0123456789012";
  ASSERT_EQ(test::NaiveFind(d, absent), 0u);
  EXPECT_EQ(PlaceBefore(index, "1", 1), 0u);
  EXPECT_EQ(PlaceBefore(index, "926", 5), 0u);
  EXPECT_EQ(PlaceBefore(index, "926", 6), 5u);
  EXPECT_EQ(PlaceBefore(index, absent, index.size()), 0u);
  EXPECT_TRUE(PlacesBefore(index, "926", 5, 100, 1000).places.empty());
  EXPECT_TRUE(PlacesAfter(index, "1", index.size(), 3).empty());
  EXPECT_TRUE(PlacesAfter(index, absent, 0, 3).empty());
  const std::uint64_t last_one = AllPlaces(d, "1").back();
  EXPECT_EQ(PlaceBefore(index, "1", index.size() + 1), last_one);
}

// Digits dense at the start and sparse afterwards: the walk back from the
// end, sized by the average gap, widens many times and then meets the dense
// stretch, which takes more calls than the near walk may spend, so the
// bisection answers; and a walk of the hundred before is cut off by its
// budget rather than run on.
TEST(Occurrences, DigitsDenserThanTheAverageSomewhere) {
  std::string digits(3000, '7');
  for (int i = 0; i < 7000; ++i) digits += static_cast<char>('0' + i % 7);  // 0123456, no 7
  digits += "7";
  const test::SmallDigits file(digits);
  const PiIndex& index = file.index();
  const std::uint64_t n = digits.size();
  EXPECT_EQ(PlaceBefore(index, "7", n), 3000u);
  EXPECT_EQ(PlaceBefore(index, "77", n), 2999u);
  EXPECT_EQ(PlaceBefore(index, "7", 3000), 2999u);
  const PlacesBack cut = PlacesBefore(index, "7", n, 100, 50);
  EXPECT_FALSE(cut.complete);
  EXPECT_TRUE(cut.places.empty());
  const PlacesBack whole = PlacesBefore(index, "7", n, 100, 5000);
  ASSERT_TRUE(whole.complete);
  ASSERT_EQ(whole.places.size(), 100u);
  EXPECT_EQ(whole.places.front(), 2901u);
  EXPECT_EQ(whole.places.back(), 3000u);
}

TEST(Occurrences, RankIsExactOrSaysItIsAnEstimate) {
  const std::string& d = MillionDigits();
  const PiIndex& index = MillionIndex();
  const std::vector<std::uint64_t> ones = AllPlaces(d, "1");
  const std::uint64_t count = ones.size();
  ASSERT_EQ(count, index.Count("1"));
  // Small limits, so that each way of counting has its own case.
  const RankLimits small{4, 1000, 8};
  auto near = [&](std::uint64_t place) {  // the occurrence of "1" at or after place
    return static_cast<std::size_t>(std::lower_bound(ones.begin(), ones.end(), place) - ones.begin());
  };
  struct Case {
    const char* why;
    std::size_t i;  // ones[i]: the (i+1)-th occurrence
    bool exact;
  };
  const Case cases[] = {
      {"walked from the first", 1, true},
      {"walked to the last", ones.size() - 2, true},
      {"scanned, within 1000 digits", near(900), true},
      {"too far from either end to count", near(500000), false},
  };
  for (const Case& c : cases) {
    const Rank r = OccurrenceRank(index, "1", ones[c.i], count, small);
    EXPECT_EQ(r.exact, c.exact) << c.why;
    if (c.exact) {
      EXPECT_EQ(r.k, c.i + 1) << c.why;
    } else {
      // About half of them lie before the middle; never outside 1..count.
      EXPECT_GT(r.k, count * 45 / 100) << c.why;
      EXPECT_LT(r.k, count * 55 / 100) << c.why;
    }
  }
  // With the limits the pages use, every rank over a million digits is exact.
  for (const Drawn& c : DrawStrings(d, 150, 21)) {
    const std::vector<std::uint64_t> all = AllPlaces(d, c.q);
    const std::uint64_t k = static_cast<std::uint64_t>(std::lower_bound(all.begin(), all.end(), c.place) - all.begin()) + 1;
    const Rank r = OccurrenceRank(index, c.q, c.place, all.size());
    EXPECT_TRUE(r.exact) << c.q << " at " << c.place;
    EXPECT_EQ(r.k, k) << c.q << " at " << c.place;
  }
  // Counting by the scan alone (no walks), strings of 1 to 16 digits.
  std::mt19937_64 rng(23);
  for (int i = 0; i < 200; ++i) {
    const std::size_t len = 1 + i % 16;
    const std::uint64_t place = 1 + rng() % (d.size() - len + 1);
    const std::string q = d.substr(place - 1, len);
    const std::vector<std::uint64_t> all = AllPlaces(d, q);
    const std::uint64_t k = static_cast<std::uint64_t>(std::lower_bound(all.begin(), all.end(), place) - all.begin()) + 1;
    const Rank r = OccurrenceRank(index, q, place, all.size(), RankLimits{0, d.size(), 16});
    EXPECT_TRUE(r.exact) << q << " at " << place;
    EXPECT_EQ(r.k, k) << q << " at " << place;
  }
  // A string longer than the scan takes, occurring a few times: walked.
  const std::string long_one = d.substr(999900, 12);
  const std::vector<std::uint64_t> all = AllPlaces(d, long_one);
  const Rank r = OccurrenceRank(index, long_one, all.back(), all.size(), small);
  EXPECT_TRUE(r.exact);
  EXPECT_EQ(r.k, all.size());
}

TEST(Occurrences, NeighboursAgreeWithAScan) {
  const std::string& d = MillionDigits();
  const PiIndex& index = MillionIndex();
  std::vector<Drawn> drawn = DrawStrings(d, 100, 22);
  drawn.push_back({"926", 5});                          // the first
  drawn.push_back({d.substr(d.size() - 9), d.size() - 8});  // at the very end
  for (const Drawn& c : drawn) {
    const std::vector<std::uint64_t> all = AllPlaces(d, c.q);
    const auto at = std::lower_bound(all.begin(), all.end(), c.place);
    const std::uint64_t k = static_cast<std::uint64_t>(at - all.begin()) + 1;
    const Neighbours got = NeighboursOf(index, c.q, c.place, all.size());
    EXPECT_TRUE(got.rank.exact) << c.q;
    EXPECT_EQ(got.rank.k, k) << c.q << " at " << c.place;
    EXPECT_EQ(got.previous, at == all.begin() ? 0u : *(at - 1)) << c.q << " at " << c.place;
    EXPECT_EQ(got.has_next, at + 1 != all.end()) << c.q << " at " << c.place;
    // With small limits the rank may be an estimate; the neighbours never are.
    const Neighbours small = NeighboursOf(index, c.q, c.place, all.size(), RankLimits{4, 1000, 8});
    if (small.rank.exact) {
      EXPECT_EQ(small.rank.k, k) << c.q << " at " << c.place;
    }
    EXPECT_EQ(small.previous, got.previous) << c.q << " at " << c.place;
    EXPECT_EQ(small.has_next, got.has_next) << c.q << " at " << c.place;
  }
}

}  // namespace
}  // namespace pl::service
