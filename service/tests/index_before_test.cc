// The occurrences before a place (PiIndex::Before: how many, and the last
// of them) against a plain scan: random strings of 1 to 12 digits at random
// places over the million digits; every short string at places across
// small files of every shape, with the index's own checkpoints, with longer
// checkpoints in small blocks, and with the posting groups taking the
// strings that the checkpoints would; digits far from even; and the scans
// that Before is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "service/digit_scan.h"
#include "service/pi_index.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using test::MillionDigits;
using test::MillionIndex;
using test::NaivePlaces;
using test::SmallDigits;

using CountAndLast = std::pair<std::uint64_t, std::uint64_t>;

// What Before must say at `place`, from every place of the string.
CountAndLast Expected(const std::vector<std::uint64_t>& all, std::uint64_t place) {
  const auto at = std::lower_bound(all.begin(), all.end(), place);
  return {static_cast<std::uint64_t>(at - all.begin()), at == all.begin() ? 0 : *(at - 1)};
}

CountAndLast Got(const PiIndex& index, std::string_view q, std::uint64_t place, int checkpoint_len) {
  const Preceding r = index.Before(q, place, checkpoint_len);
  return {r.count, r.last};
}

// Both ways of counting the strings of at most K digits: the index's own
// (checkpoints up to C digits) and the posting groups for all of them.
constexpr int kOwn = kMaxCheckpointLen, kGroups = 0;

TEST(Before, AgreesWithAScanOfTheMillionDigits) {
  const std::string& d = MillionDigits();
  const PiIndex& index = MillionIndex();
  const std::uint64_t n = d.size();
  ASSERT_EQ(index.shape().checkpoint_len, 2);
  std::mt19937_64 rng(41);
  for (int i = 0; i < 600; ++i) {
    const std::size_t len = 1 + i % 12;
    std::string q;
    if (i % 3 == 2) {  // any digits: for the longer ones, mostly none at all
      for (std::size_t j = 0; j < len; ++j) q += static_cast<char>('0' + rng() % 10);
    } else {
      q = d.substr(rng() % (n - len + 1), len);
    }
    const std::vector<std::uint64_t> all = NaivePlaces(d, q);
    std::vector<std::uint64_t> places = {0, 1, 2, n, n + 1, 1 + rng() % n, 1 + rng() % n};
    if (!all.empty()) {
      const std::uint64_t at = all[rng() % all.size()];
      places.insert(places.end(), {at, at + 1, all.front(), all.front() + 1, all.back(), all.back() + 1});
    }
    for (std::uint64_t place : places) {
      for (int way : {kOwn, kGroups}) {
        ASSERT_EQ(Got(index, q, place, way), Expected(all, place)) << q << " before " << place << " way " << way;
      }
    }
  }
  // The strings that end the digits, where no key reaches.
  for (std::size_t len = 1; len <= 12; ++len) {
    const std::string q = d.substr(n - len);
    const std::vector<std::uint64_t> all = NaivePlaces(d, q);
    for (std::uint64_t place : {n - len, n - len + 1, n - len + 2, n + 1}) {
      for (int way : {kOwn, kGroups})
        EXPECT_EQ(Got(index, q, place, way), Expected(all, place)) << q << " before " << place << " way " << way;
    }
  }
}

// Every string of one to three digits, and strings of four to eight from
// the file, at places all through files of every shape (table depth 2 to
// 4, one checkpoint to hundreds, the last block whole or not) and at their
// ends.
TEST(Before, AgreesWithAScanInSmallFilesOfEveryShape) {
  struct Layout {
    const char* name;
    int checkpoint_len, block_shift;  // built with; 0: ShapeFor's
    int way;                          // asked with
  };
  const Layout layouts[] = {
      {"own checkpoints", 0, 0, kOwn},
      {"posting groups", 0, 0, kGroups},
      {"3-digit checkpoints every 8 digits", 3, 3, kOwn},
      {"4-digit checkpoints every 128 digits", 4, 7, kOwn},
  };
  for (std::size_t n : {1u, 2u, 3u, 7u, 10u, 11u, 63u, 64u, 65u, 100u, 101u, 129u, 1000u, 12345u}) {
    const std::string d = MillionDigits().substr(0, n);
    std::vector<std::string> strings;
    for (std::size_t len = 1; len <= 3; ++len) {
      for (std::uint64_t v = 0, total = len == 1 ? 10 : len == 2 ? 100 : 1000; v < total; ++v) {
        std::string q = std::to_string(v);
        strings.push_back(std::string(len - q.size(), '0') + q);
      }
    }
    std::mt19937_64 rng(n);
    for (std::size_t len = 4; len <= 8 && len <= n; ++len) {
      strings.push_back(d.substr(n - len));
      strings.push_back(d.substr(rng() % (n - len + 1), len));
    }
    std::vector<std::uint64_t> places;
    const std::uint64_t step = n > 200 ? n / 37 : 1;
    for (std::uint64_t p = 0; p <= n + 1; p += step) places.push_back(p);
    for (std::uint64_t back = 0; back < 10 && back <= n; ++back) places.push_back(n + 1 - back);
    for (const Layout& layout : layouts) {
      IndexOptions options;
      options.checkpoint_len = layout.checkpoint_len;
      options.block_shift = layout.block_shift;
      const SmallDigits file(d, options);
      const PiIndex& index = file.index();
      if (layout.checkpoint_len > 0) {
        ASSERT_EQ(index.shape().checkpoint_len, layout.checkpoint_len);
      }
      for (const std::string& q : strings) {
        const std::vector<std::uint64_t> all = NaivePlaces(d, q);
        for (std::uint64_t place : places) {
          ASSERT_EQ(Got(index, q, place, layout.way), Expected(all, place))
              << "n=" << n << ", " << layout.name << ": " << q << " before " << place;
        }
      }
    }
  }
}

// Digits far from even: a long run of one digit, then a stretch without it,
// so that the last occurrence before a late place lies many blocks back
// (found through the checkpoints, not by scanning back to it), and a
// posting group holds a large share of all positions; and a file of one
// digit over and over.
TEST(Before, AgreesWithAScanWhereTheDigitsAreUneven) {
  std::string runs(3000, '7');
  for (int i = 0; i < 7000; ++i) runs += static_cast<char>('0' + i % 7);  // 0123456, no 7
  runs += "7";
  const std::string sevens(5000, '7');
  for (const std::string& d : {runs, sevens}) {
    const std::uint64_t n = d.size();
    const SmallDigits file(d);
    for (int way : {kOwn, kGroups}) {
      for (const std::string q : {"7", "77", "777", "7777", "77777777", "0", "01", "560", "6012", "45601234", "70"}) {
        const std::vector<std::uint64_t> all = NaivePlaces(d, q);
        for (std::uint64_t place = 0; place <= n + 1; place += place < 3100 ? 7 : 97) {
          ASSERT_EQ(Got(file.index(), q, place, way), Expected(all, place))
              << "n=" << n << " way " << way << ": " << q << " before " << place;
        }
        ASSERT_EQ(Got(file.index(), q, n + 1, way), Expected(all, n + 1)) << q;
      }
    }
  }
}

// The scans against a one-by-one comparison: stretches of every length up
// to a few blocks of sixteen and strings of 1 to 20 digits (past the
// sixteen that the vector compare takes), from an alphabet of three digits
// so that matches are many and overlap.
TEST(DigitScan, CountAndLastAgreeWithOneByOne) {
  std::mt19937_64 rng(43);
  auto three_digits = [&](std::size_t size) {
    std::string s(size, '0');
    for (char& c : s) c = static_cast<char>('0' + rng() % 3);
    return s;
  };
  for (int i = 0; i < 4000; ++i) {
    const std::string d = three_digits(static_cast<std::size_t>(rng() % 90));
    const std::string q = i % 5 == 0 && !d.empty() ? d.substr(rng() % d.size()) : three_digits(1 + rng() % 20);
    std::uint64_t count = 0;
    std::size_t last = std::string_view::npos;
    for (std::size_t s = 0; s + q.size() <= d.size(); ++s) {
      if (d.compare(s, q.size(), q) == 0) {
        ++count;
        last = s;
      }
    }
    ASSERT_EQ(CountIn(d, q), count) << q << " in " << d;
    ASSERT_EQ(LastIn(d, q), last) << q << " in " << d;
  }
  // A long stretch: the byte counters are summed before they wrap.
  const std::string ones(100000, '1');
  EXPECT_EQ(CountIn(ones, "1"), 100000u);
  EXPECT_EQ(CountIn(ones, "111"), 99998u);
  EXPECT_EQ(LastIn(ones, "11"), 99998u);
  EXPECT_EQ(LastIn(ones + "0", "10"), 99999u);
  EXPECT_EQ(LastIn("0" + ones, "01"), 0u);
  EXPECT_EQ(LastIn(ones, ""), std::string_view::npos);
  EXPECT_EQ(CountIn("12", "123"), 0u);
}

}  // namespace
}  // namespace pl::service
