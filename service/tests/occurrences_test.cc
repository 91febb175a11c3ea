// The occurrence questions of the pages against a plain scan of the digits:
// over the million digits of pi with random strings and places, and over a
// small file shaped to drive the walks back to their bounds. (The count
// before a place, which the rank and the one before come from, has its own
// tests: index_before_test.cc.)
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

std::vector<std::uint64_t> AllPlaces(std::string_view d, std::string_view q) { return test::NaivePlaces(d, q); }

// The place of the last occurrence of q before `before`, as the pages ask it.
std::uint64_t PlaceBefore(const PiIndex& index, std::string_view q, std::uint64_t before) {
  return index.Before(q, before).last;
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
// stretch, so that a walk of the hundred before is cut off by its budget
// rather than run on; the one before is right all the same.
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
    EXPECT_EQ(got.rank, k) << c.q << " at " << c.place;
    EXPECT_EQ(got.previous, at == all.begin() ? 0u : *(at - 1)) << c.q << " at " << c.place;
    EXPECT_EQ(got.has_next, at + 1 != all.end()) << c.q << " at " << c.place;
  }
}

}  // namespace
}  // namespace pl::service
