#include "service/pi_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "digits/checksum.h"
#include "digits/digits_file.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using test::MillionDigits;
using test::NaiveCount;
using test::NaiveFind;
using test::TempDir;
using test::WriteFile;

PiIndex OpenOrDie(const std::string& digits, const std::string& index, IndexOptions options = {}) {
  std::string error;
  auto opened = PiIndex::Open(digits, index, options, error);
  if (!opened) throw std::runtime_error(error);
  return std::move(*opened);
}

// The index over the million digits, shared by the tests of one process; its
// file lies in the build folder beside the digits (built once, then mapped).
const PiIndex& Million() {
  static const PiIndex index =
      OpenOrDie(test::MillionDigitsPath(), PiIndex::DefaultPath(test::MillionDigitsPath()));
  return index;
}

TEST(PiIndex, KnownPlacesInTheMillionDigits) {
  const PiIndex& index = Million();
  const std::string& d = MillionDigits();
  ASSERT_EQ(index.size(), 1000000u);
  EXPECT_EQ(index.shape().table_depth, 5);
  EXPECT_EQ(index.FindFirst("926"), 5u);
  EXPECT_EQ(index.FindFirst("999999"), 762u);
  EXPECT_EQ(index.FindFirst("1"), 1u);
  EXPECT_EQ(index.FindFirst(d.substr(0, 1000)), 1u);  // the longest query there is
  EXPECT_EQ(index.FindFirst(d.substr(500000, 1000)), 500001u);
  EXPECT_EQ(index.DigitsAt(1, 5), "14159");
  EXPECT_EQ(index.DigitsAt(1000000, 20), d.substr(999999));
  EXPECT_EQ(index.DigitsAt(0, 5), "");
  EXPECT_EQ(index.DigitsAt(1000001, 5), "");
  // The very last digits are found where they stand (or earlier).
  const std::string last = d.substr(d.size() - 12);
  EXPECT_EQ(index.FindFirst(last), NaiveFind(d, last));
  EXPECT_EQ(index.FindFirst(last, index.FindFirst(last)), 0u);
  EXPECT_EQ(index.Count(d.substr(0, 1000)), 1u);
}

// Every kind of query against a brute-force scan: lengths 1 to 30 drawn
// from the digits (found) and at random (mostly not found, for the longer
// ones), with and without a place to search after, and the counts.
TEST(PiIndex, AgreesWithAScanOfTheMillionDigits) {
  const PiIndex& index = Million();
  const std::string& d = MillionDigits();
  std::mt19937_64 rng(20261211);
  auto pick = [&](std::uint64_t below) { return std::uniform_int_distribution<std::uint64_t>(0, below - 1)(rng); };
  int checked = 0;
  for (int round = 0; round < 1200; ++round) {
    const std::size_t len = 1 + pick(round % 3 == 0 ? 30 : 12);
    std::string q;
    if (round % 2 == 0) {
      q = d.substr(pick(d.size() - len + 1), len);
    } else {
      for (std::size_t i = 0; i < len; ++i) q += static_cast<char>('0' + pick(10));
    }
    const std::uint64_t after = round % 4 < 2 ? 0 : pick(d.size());
    ASSERT_EQ(index.FindFirst(q, after), NaiveFind(d, q, after)) << "q=" << q << " after=" << after;
    if (round % 3 == 0 && len >= 4) {
      ASSERT_EQ(index.Count(q), NaiveCount(d, q)) << "q=" << q;
    }
    ++checked;
  }
  // Walking all occurrences with "find next" gives exactly the scan's list.
  for (const std::string& q : {std::string("0"), std::string("31"), std::string("592"), std::string("6535"),
                              std::string("77777"), d.substr(100, 6), d.substr(123456, 7), d.substr(654321, 8),
                              d.substr(999000, 9), d.substr(777, 20)}) {
    std::uint64_t place = 0, seen = 0;
    std::size_t s = d.find(q);
    for (int step = 0; step < 40; ++step) {
      place = index.FindFirst(q, place);
      ASSERT_EQ(place, s == std::string::npos ? 0 : s + 1) << "q=" << q << " step " << step;
      if (place == 0) break;
      ++seen;
      s = d.find(q, s + 1);
    }
    EXPECT_GT(seen, 0u) << q;
    EXPECT_EQ(index.Count(q), NaiveCount(d, q)) << q;
  }
  EXPECT_EQ(checked, 1200);
}

// Small files take the smaller shapes, and their ends are where the tails
// of the tables and the postings are easiest to get wrong: every string of
// one to three digits, and every place to search after, against the scan.
TEST(PiIndex, SmallFilesAnswerEveryShortString) {
  TempDir dir;
  for (std::size_t n : {1u, 2u, 3u, 7u, 10u, 11u, 99u, 100u, 101u, 1000u, 12345u}) {
    const std::string d = MillionDigits().substr(0, n);
    const std::string path = dir.File("pi-" + std::to_string(n) + ".txt");
    WriteFile(path, d);
    const PiIndex index = OpenOrDie(path, path + ".idx");
    ASSERT_EQ(index.size(), n);
    for (std::size_t len = 1; len <= 3; ++len) {
      std::uint64_t total = 1;
      for (std::size_t i = 0; i < len; ++i) total *= 10;
      for (std::uint64_t v = 0; v < total; ++v) {
        std::string q = std::to_string(v);
        q.insert(0, len - q.size(), '0');
        ASSERT_EQ(index.FindFirst(q), NaiveFind(d, q)) << "n=" << n << " q=" << q;
        ASSERT_EQ(index.Count(q), NaiveCount(d, q)) << "n=" << n << " q=" << q;
        const std::uint64_t step = n > 200 ? n / 37 : 1;
        for (std::uint64_t after = 1; after <= n; after += step)
          ASSERT_EQ(index.FindFirst(q, after), NaiveFind(d, q, after)) << "n=" << n << " q=" << q << " after=" << after;
      }
    }
    // Strings from the end, of every length up to the whole file.
    for (std::size_t len = 1; len <= n && len <= 40; ++len) {
      const std::string q = d.substr(n - len);
      ASSERT_EQ(index.FindFirst(q), NaiveFind(d, q)) << "n=" << n << " tail of " << len;
      ASSERT_EQ(index.Count(q), NaiveCount(d, q)) << "n=" << n << " tail of " << len;
    }
  }
}

// A match must lie wholly within the N digits: the last digits of a file
// followed by the digits that come next in pi are not found there.
TEST(PiIndex, AStringRunningPastTheEndIsNotFoundThere) {
  TempDir dir;
  const std::string& pi = MillionDigits();
  for (std::size_t n : {1000u, 100000u}) {
    const std::string path = dir.File("cut.txt");
    WriteFile(path, pi.substr(0, n));
    const PiIndex index = OpenOrDie(path, path + ".idx");
    for (std::size_t inside : {1u, 3u, 6u, 11u}) {
      const std::string q = pi.substr(n - inside, inside + 5);
      const std::uint64_t place = index.FindFirst(q);
      EXPECT_NE(place, n - inside + 1) << "n=" << n << " q=" << q;
      EXPECT_EQ(place, NaiveFind(pi.substr(0, n), q));
      EXPECT_EQ(index.Count(q), NaiveCount(pi.substr(0, n), q));
    }
    const std::string longer = pi.substr(0, n + 1);
    EXPECT_EQ(index.FindFirst(longer), 0u);
    EXPECT_EQ(index.Count(longer), 0u);
    EXPECT_EQ(index.FindFirst(pi.substr(0, n)), 1u);
  }
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PiIndex, AStaleCutOrDamagedIndexIsRebuilt) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  const std::string idx = path + ".idx";
  std::string d = MillionDigits().substr(0, 20000);
  WriteFile(path, d);

  PiIndex first = OpenOrDie(path, idx);
  EXPECT_TRUE(first.built());
  EXPECT_TRUE(std::filesystem::exists(idx));
  EXPECT_FALSE(OpenOrDie(path, idx).built());  // matches: mapped as it is

  // One digit changed, same size: the checksum no longer matches.
  std::string q;  // five digits that the first 20000 do not hold
  for (int v = 0; q.empty(); ++v) {
    std::string c = std::to_string(100000 + v).substr(1);
    if (NaiveFind(d, c) == 0) q = c;
  }
  d.replace(1234, 5, q);
  WriteFile(path, d);
  {
    PiIndex fresh = OpenOrDie(path, idx);
    EXPECT_TRUE(fresh.built());
    EXPECT_EQ(fresh.build_reason(), "the digits file has changed since the index was built");
    EXPECT_EQ(fresh.FindFirst(q), NaiveFind(d, q));
    EXPECT_NE(fresh.FindFirst(q), 0u);
    EXPECT_EQ(fresh.FindFirst(d.substr(1230, 12)), 1231u);
  }
  const std::string good = test::ReadFile(idx);

  // Damage anywhere in the file: the header, every kind of section. Each
  // is found, said, and mended by a rebuild to the very same bytes.
  Header h{};
  std::memcpy(&h, good.data(), sizeof h);
  struct Damage {
    std::uint64_t at;
    const char* says;
  };
  const Damage damages[] = {
      {offsetof(Header, reserved), "the index header is damaged"},
      {offsetof(Header, first_at) + 16, "the index header is damaged"},
      {h.first_at[1] + 4, "the checksum of its 1-digit first places does not match"},
      {h.first_at[3] + 4 * 926, "the checksum of its 3-digit first places does not match"},
      {h.count_at[2] + 4 * 14, "the checksum of its 2-digit counts does not match"},
      {h.count_at[h.table_depth] + 5, "the checksum of its 3-digit counts does not match"},
      {h.groups_at + 4 * 77, "the checksum of its group starts does not match"},
      {h.postings_at + 4 * 1000, "the checksum of its postings does not match"},
      {h.postings_at + h.posting_count * 4 - 1, "the checksum of its postings does not match"},
      {h.checkpoints_at + 4 * (CheckpointRow(2, h.checkpoint_blocks) + 14 * h.checkpoint_blocks + 150),
       "the checksum of its checkpoint counts does not match"},
      {h.checkpoints_at + CheckpointRow(h.checkpoint_len + 1, h.checkpoint_blocks) * 4 - 1,
       "the checksum of its checkpoint counts does not match"},
  };
  for (const Damage& damage : damages) {
    std::string bad = good;
    bad[damage.at] = static_cast<char>(bad[damage.at] ^ 0x01);
    WriteFile(idx, bad);
    PiIndex mended = OpenOrDie(path, idx);
    EXPECT_TRUE(mended.built()) << damage.says;
    EXPECT_NE(mended.build_reason().find(damage.says), std::string::npos) << mended.build_reason();
    EXPECT_EQ(mended.FindFirst(q), NaiveFind(d, q));
    EXPECT_EQ(test::ReadFile(idx), good) << damage.says;
  }
  // A cut-off index, and one of another format.
  std::filesystem::resize_file(idx, std::filesystem::file_size(idx) / 2);
  PiIndex cut = OpenOrDie(path, idx);
  EXPECT_EQ(cut.build_reason(), "the index is cut short");
  std::string old_version = good;
  old_version[8] = 2;  // version 2, before the checkpoint counts
  WriteFile(idx, old_version);
  EXPECT_EQ(OpenOrDie(path, idx).build_reason(), "the index has another format");
  // Longer digits: another size and shape.
  d += MillionDigits().substr(20000, 1000);
  WriteFile(path, d);
  PiIndex longer = OpenOrDie(path, idx);
  EXPECT_TRUE(longer.built());
  EXPECT_EQ(longer.size(), 21000u);
  EXPECT_EQ(longer.FindFirst(d.substr(20500, 30)), NaiveFind(d, d.substr(20500, 30)));
  // No temporary file is left beside it; the build lock stays.
  EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"pi.txt", "pi.txt.idx", "pi.txt.idx.lock"}));
}

// Never written over: the digits file itself (by its path, a hard link, a
// symbolic link) and any existing file that is not an index; the refusal
// comes before any work and leaves the file as it was.
TEST(PiIndex, RefusesToWriteOverWhatIsNotItsIndex) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  const std::string d = MillionDigits().substr(0, 5000);
  WriteFile(path, d);
  std::filesystem::create_hard_link(path, dir.File("hard"));
  std::filesystem::create_symlink(path, dir.File("soft"));
  WriteFile(dir.File("notes.txt"), "my notes\n");
  WriteFile(dir.File("empty"), "");
  std::filesystem::create_directory(dir.File("folder"));
  struct Case {
    std::string index;
    const char* says;
  };
  const Case cases[] = {
      {path, "is the digits file itself"},
      {dir.File("hard"), "is the digits file itself"},
      {dir.File("soft"), "is the digits file itself"},
      {dir.File("notes.txt"), "exists and is not a pi-service index"},
      {dir.File("empty"), "exists and is not a pi-service index"},
      {dir.File("folder"), "is not a regular file"},
  };
  for (const Case& c : cases) {
    for (bool rebuild : {false, true}) {
      const std::string before = std::filesystem::is_regular_file(c.index) ? test::ReadFile(c.index) : "";
      IndexOptions options;
      options.force_rebuild = rebuild;
      std::string error;
      OpenFailure failure = OpenFailure::kNone;
      EXPECT_FALSE(PiIndex::Open(path, c.index, options, error, &failure)) << c.index;
      EXPECT_EQ(failure, OpenFailure::kRefused) << c.index;
      EXPECT_NE(error.find(c.says), std::string::npos) << c.index << ": " << error;
      if (std::filesystem::is_regular_file(c.index)) {
        EXPECT_EQ(test::ReadFile(c.index), before) << c.index;
      }
    }
  }
  EXPECT_EQ(test::ReadFile(path), d);
  EXPECT_FALSE(std::filesystem::exists(path + ".idx.lock"));  // refused before the lock
}

TEST(PiIndex, ReadsTextThatBeginsWithThreePoint) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  WriteFile(path, "3." + MillionDigits().substr(0, 5000) + "\r\n");
  const PiIndex index = OpenOrDie(path, path + ".idx");
  EXPECT_EQ(index.size(), 5000u);
  EXPECT_EQ(index.FindFirst("14159"), 1u);
  EXPECT_EQ(index.FindFirst("3"), 9u);  // the "3" before the point is not a digit after it
  EXPECT_EQ(index.DigitsAt(5000, 5), MillionDigits().substr(4999, 1));
}

TEST(PiIndex, RefusesWhatIsNotADigitsFile) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"empty", "", "holds no digits"},
      {"point only", "3.", "holds no digits"},
      {"a letter", "14159x65", "byte 6 is not a digit"},
      {"a minus sign", "-1415", "byte 1 is not a digit"},
      {"a blank inside", "1415 9265", "byte 5 is not a digit"},
      {"after 3.", "3.14a", "byte 5 is not a digit"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("bad.txt");
    WriteFile(path, c.bytes);
    std::string error;
    EXPECT_FALSE(PiIndex::Open(path, path + ".idx", {}, error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(PiIndex::Open(dir.File("missing.txt"), dir.File("missing.idx"), {}, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_FALSE(PiIndex::Open(dir.File(""), dir.File("dir.idx"), {}, error));  // a folder
}

// The digits are checked against their manifest when one lies beside
// them: its count, and its Checksum64 (or, in a manifest of an older
// pi-digits, its SHA-256). A file the manifest does not describe is
// refused with the reason; a file without a manifest is served with a note.
TEST(PiIndex, ChecksTheDigitsAgainstTheirManifest) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  const std::string d = MillionDigits().substr(0, 50000);
  std::string altered = d;
  altered[4321] = altered[4321] == '7' ? '8' : '7';
  auto manifest = [&](const std::string& of, bool fast) {
    digits::Manifest m;
    m.digits = of.size();
    m.sha256 = digits::Sha256Hex(of);
    if (fast) m.checksum64 = digits::Checksum64Hex(digits::Checksum64(of, 1));
    std::string error;
    ASSERT_TRUE(digits::WriteManifest(digits::ManifestPath(path), m, error)) << error;
  };
  struct Case {
    const char* name;
    std::string file;          // the digits file
    std::string described;     // what the manifest describes ("" : no manifest)
    bool fast;                 // the manifest has a Checksum64
    const char* says;          // in the error; nullptr: served
  };
  const Case cases[] = {
      {"as described", d, d, true, nullptr},
      {"as described, SHA-256 alone", d, d, false, nullptr},
      {"cut short", d.substr(0, 5000), d, true, "holds 5000 digits; its manifest"},
      {"one digit changed", altered, d, true, "holds other digits (checksum "},
      {"one digit changed, SHA-256 alone", altered, d, false, "holds other digits (SHA-256 "},
      {"no manifest", d, "", true, nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(digits::ManifestPath(path));
    WriteFile(path, c.file);
    if (!c.described.empty()) manifest(c.described, c.fast);
    std::string error;
    OpenFailure failure = OpenFailure::kNone;
    auto index = PiIndex::Open(path, path + ".idx", {}, error, &failure);
    if (c.says) {
      EXPECT_FALSE(index) << c.name;
      EXPECT_EQ(failure, OpenFailure::kFiles) << c.name;
      EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
      EXPECT_NE(error.find("pi.txt.json"), std::string::npos) << c.name << ": " << error;
      continue;
    }
    ASSERT_TRUE(index) << c.name << ": " << error;
    EXPECT_EQ(index->size(), c.file.size()) << c.name;
    const bool noted = !index->notes().empty() && index->notes()[0].find("has no manifest") != std::string::npos;
    EXPECT_EQ(noted, c.described.empty()) << c.name;
  }
  WriteFile(digits::ManifestPath(path), "{\"digits\": ");
  std::string error;
  EXPECT_FALSE(PiIndex::Open(path, path + ".idx", {}, error));
  EXPECT_NE(error.find("is not a JSON object; the digits cannot be checked against it"), std::string::npos) << error;
}

// Places are 32-bit numbers in the index: a file of more than 4,000,000,000
// digits is refused before its digits are read (a sparse file of that size).
TEST(PiIndex, RefusesMoreDigitsThanItsPlacesHold) {
  TempDir dir;
  const std::string path = dir.File("huge.txt");
  WriteFile(path, "");
  std::filesystem::resize_file(path, 4000000001ULL);
  std::string error;
  EXPECT_FALSE(PiIndex::Open(path, path + ".idx", {}, error));
  EXPECT_NE(error.find("holds 4000000001 digits; at most 4000000000 are served"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path + ".idx"));
}

TEST(PiIndex, ShapeGrowsWithTheDigits) {
  EXPECT_EQ(ShapeFor(1).table_depth, 2);
  EXPECT_EQ(ShapeFor(1000000).table_depth, 5);
  EXPECT_EQ(ShapeFor(10000000).table_depth, 6);
  EXPECT_EQ(ShapeFor(1000000000).table_depth, 8);
  EXPECT_EQ(ShapeFor(4000000000ULL).table_depth, 8);
  EXPECT_EQ(ShapeFor(1000000000).key_len, 7);
  // The checkpoints: strings of up to 4 digits every 2^20 digits at a
  // billion; at least 2 digits, every 64 digits, for the smallest files.
  EXPECT_EQ(ShapeFor(1000000000).checkpoint_len, 4);
  EXPECT_EQ(ShapeFor(1000000000).block_shift, 20);
  EXPECT_EQ(ShapeFor(1000000).checkpoint_len, 2);
  EXPECT_EQ(ShapeFor(1000000).block_shift, 10);
  EXPECT_EQ(ShapeFor(1).checkpoint_len, 2);
  EXPECT_EQ(ShapeFor(1).block_shift, 6);
  // Whatever the count, about a thousand checkpoints at most, and a string
  // too long for them has at most 200 posting groups to search.
  for (std::uint64_t n = 1; n <= kMaxDigits; n = n * 3 + 1) {
    const IndexShape s = ShapeFor(n);
    EXPECT_LE(CheckpointCount(n, s.block_shift), 1000u) << n;
    if (s.checkpoint_len < s.key_len) {
      EXPECT_LE(2 * Pow10(s.key_len - s.checkpoint_len - 1), 200u) << n;
    }
  }
}

}  // namespace
}  // namespace pl::service
