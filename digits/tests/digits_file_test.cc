/*
 * Tests for where the digits file lives, its manifest, the reading of a digits file and the 64-bit
 * checksum. ScopedEnv changes one environment variable and puts the old value back at scope end,
 * so the path tests can fix HOME and XDG_DATA_HOME. ManifestTest gives each test a folder of its
 * own, made in SetUp and removed in TearDown. DigitsFileTest writes its files into that same
 * folder. The checksum tests pin exact values and check that cutting the input into pieces or
 * using more threads changes nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "digits/checksum.h"
#include "digits/digits_file.h"

namespace pl::digits {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // The old value is saved before the change so the destructor can restore it; a null value unsets
  // the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that did not exist before the scope is unset again rather than left set to an empty
  // string.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// HOME is fixed first so the fallback path is known whatever the machine's own environment holds.
TEST(DigitsFile, DataFolderFollowsXdgThenHome) {
  ScopedEnv home("HOME", "/home/ada");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(DefaultDataDir(), fs::path("/data/xdg/pi-lookup"));
    EXPECT_EQ(DefaultDigitsPath(), fs::path("/data/xdg/pi-lookup/pi-digits.txt"));
  }
  // A null, empty or relative XDG_DATA_HOME is each ignored, and the path falls back to
  // HOME/.local/share.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(DefaultDigitsPath(), fs::path("/home/ada/.local/share/pi-lookup/pi-digits.txt"));
  }
  // ".json" is appended to the whole file name rather than replacing its ".txt" extension.
  EXPECT_EQ(ManifestPath("/x/pi-digits.txt"), fs::path("/x/pi-digits.txt.json"));
}

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins gtest's random seed and the test's name, so tests in one run never
    // share a folder.
    dir_ = fs::temp_directory_path() /
           ("pl_digits_manifest_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode writes the text byte for byte, so each case controls exactly what the reader sees.
  fs::path Write(const std::string& text) {
    const fs::path p = dir_ / "m.json";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

TEST_F(ManifestTest, WritesAndReadsBack) {
  Manifest m;
  m.digits = 1000000000;
  m.sha256 = std::string(64, 'a');
  m.formula = "Chudnovsky";
  m.date = "2026-01-02T03:04:05Z";
  m.seconds = 361.5;
  m.peak_memory_bytes = 123456789;
  m.verified = "guard digits";
  m.kernel = "avx2";
  m.checksum64 = "00ff00ff00ff00ff";
  std::string error;
  ASSERT_TRUE(WriteManifest(dir_ / "m.json", m, error)) << error;
  // The write must leave no "m.json.tmp" beside the manifest.
  EXPECT_FALSE(fs::exists(dir_ / "m.json.tmp"));
  std::optional<Manifest> back = ReadManifest(dir_ / "m.json", error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->digits, m.digits);
  EXPECT_EQ(back->sha256, m.sha256);
  EXPECT_EQ(back->formula, m.formula);
  EXPECT_EQ(back->date, m.date);
  EXPECT_DOUBLE_EQ(back->seconds, m.seconds);
  EXPECT_EQ(back->peak_memory_bytes, m.peak_memory_bytes);
  EXPECT_EQ(back->verified, m.verified);
  EXPECT_EQ(back->kernel, m.kernel);
  EXPECT_EQ(back->checksum64, m.checksum64);
}

TEST_F(ManifestTest, RejectsBrokenManifestsNamingTheFault) {
  const std::string sha = "\"" + std::string(64, '0') + "\"";
  struct Case {
    std::string text;
    std::string fault;
  };
  // Each broken text must be refused, and the error must name both the faulty field and the file.
  // "digits" fails when missing, zero, negative or quoted. "sha256" fails when missing, too short
  // or not hex. "checksum64" fails when it is not a string, is short, or uses uppercase hex.
  for (const Case& c : {
           Case{"", "not a JSON object"},
           Case{"[1, 2]", "not a JSON object"},
           Case{"{\"digits\": 10", "not a JSON object"},
           Case{"{\"sha256\": " + sha + "}", "\"digits\""},
           Case{"{\"digits\": 0, \"sha256\": " + sha + "}", "\"digits\""},
           Case{"{\"digits\": -5, \"sha256\": " + sha + "}", "\"digits\""},
           Case{"{\"digits\": \"10\", \"sha256\": " + sha + "}", "\"digits\""},
           Case{"{\"digits\": 10}", "\"sha256\""},
           Case{"{\"digits\": 10, \"sha256\": \"abc\"}", "\"sha256\""},
           Case{"{\"digits\": 10, \"sha256\": \"" + std::string(64, 'G') + "\"}", "\"sha256\""},
           Case{"{\"digits\": 10, \"sha256\": " + sha + ", \"checksum64\": 5}", "\"checksum64\""},
           Case{"{\"digits\": 10, \"sha256\": " + sha + ", \"checksum64\": \"00ff\"}", "\"checksum64\""},
           Case{"{\"digits\": 10, \"sha256\": " + sha + ", \"checksum64\": \"00FF00FF00FF00FF\"}", "\"checksum64\""},
       }) {
    std::string error;
    EXPECT_FALSE(ReadManifest(Write(c.text), error)) << c.text;
    EXPECT_NE(error.find(c.fault), std::string::npos) << c.text << " -> " << error;
    EXPECT_NE(error.find("m.json"), std::string::npos) << error;
  }
  std::string error;
  // A file that does not exist is reported as "cannot open" rather than as a parse fault.
  EXPECT_FALSE(ReadManifest(dir_ / "missing.json", error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(ManifestTest, OptionalFieldsMayBeAbsent) {
  std::string error;
  auto m = ReadManifest(Write("{\"digits\": 7, \"sha256\": \"" + std::string(64, 'f') + "\"}"), error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->digits, 7u);
  EXPECT_TRUE(m->formula.empty());
  EXPECT_TRUE(m->kernel.empty());  // manifests written before the kernel was recorded
  EXPECT_TRUE(m->checksum64.empty());
}

// The reader's form: plain digits, or "3." and the digits; white space at
// the end is not counted. (Each test in a folder of its own, as the
// manifest's.)
class DigitsFileTest : public ManifestTest {
 protected:
  std::string WriteDigits(const std::string& bytes) {
    const fs::path p = dir_ / "pi.txt";
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
};

TEST_F(DigitsFileTest, ReadsPlainDigitsAndTextAfterThreePoint) {
  struct Case {
    std::string bytes;
    std::string digits;
    std::uint64_t offset;
  };
  // Take "3.14159\r\n": the "3." prefix makes the offset 2 and the trailing CR LF is not counted,
  // leaving 5 digits. file_size() still reports all 9 bytes. A lone "3" and "31415" are read as
  // plain digits, while "3.1" gives "1".
  for (const Case& c : {Case{"14159", "14159", 0}, Case{"3.14159", "14159", 2},
                        Case{"3.14159\r\n", "14159", 2}, Case{"14159 \t\n\n", "14159", 0},
                        Case{"31415", "31415", 0}, Case{"3", "3", 0}, Case{"3.1", "1", 2}}) {
    std::string error;
    auto file = DigitsFile::Open(WriteDigits(c.bytes), error);
    ASSERT_TRUE(file) << c.bytes << ": " << error;
    EXPECT_EQ(file->digits(), c.digits) << c.bytes;
    EXPECT_EQ(file->count(), c.digits.size()) << c.bytes;
    EXPECT_EQ(file->offset(), c.offset) << c.bytes;
    EXPECT_EQ(file->file_size(), c.bytes.size()) << c.bytes;
    EXPECT_TRUE(file->Validate(2, error)) << c.bytes << ": " << error;
  }
}

TEST_F(DigitsFileTest, RefusesWhatIsNotDigitsNamingTheFirstBadByte) {
  struct Case {
    std::string bytes;
    const char* says;
  };
  // The bad bytes of the last case lie in the parts of different threads:
  // the first one is named whatever the number of threads.
  for (const Case& c : {Case{"", "holds no digits"}, Case{"3.", "holds no digits"},
                        Case{" \n", "holds no digits"}, Case{"14159x65", "byte 6 is not a digit"},
                        Case{"3.14a", "byte 5 is not a digit"}, Case{" 1415", "byte 1 is not a digit"},
                        Case{"1415 9265", "byte 5 is not a digit"}, Case{"3,14", "byte 2 is not a digit"},
                        Case{"1x" + std::string(1000, '5') + "y", "byte 2 is not a digit"}}) {
    // Byte numbers in the errors are 1-based; in "14159x65" the x is byte 6. The same first byte
    // must be named with 1 thread and with 3.
    for (int threads : {1, 3}) {
      std::string error;
      auto file = DigitsFile::Open(WriteDigits(c.bytes), error);
      EXPECT_FALSE(file && file->Validate(threads, error)) << c.bytes;
      EXPECT_NE(error.find(c.says), std::string::npos) << c.bytes << " -> " << error;
    }
  }
  std::string error;
  EXPECT_FALSE(DigitsFile::Open((dir_ / "missing.txt").string(), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  // A folder opens at the system level but must be refused as "not a regular file".
  EXPECT_FALSE(DigitsFile::Open(dir_.string(), error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

// The service's index records this checksum: a change of its values would
// make every index built before look stale, so they are pinned.
TEST(Checksum64, KnownValuesWhateverTheThreads) {
  // 3 × 1048576 + 12345 bytes, filled with the fixed digit pattern (7i + i/13) mod 10, so the
  // pinned value is reproducible.
  std::string big(3 * 1048576 + 12345, '0');  // three whole blocks and a part
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('0' + (i * 7 + i / 13) % 10);
  for (int threads : {1, 2, 3, 8}) EXPECT_EQ(Checksum64(big, threads), 0x85ca3030b83606ccULL) << threads;
  EXPECT_EQ(Checksum64("14159", 2), 0x62615e66d85192a3ULL);
  // XOR with 1 turns one digit into its neighbour (for example '4' into '5'), inside the third
  // block.
  big[2 * 1048576 + 7] ^= 1;  // one digit changed
  EXPECT_NE(Checksum64(big, 2), 0x85ca3030b83606ccULL);
  EXPECT_EQ(Checksum64Hex(0x0123456789abcdefULL), "0123456789abcdef");
  EXPECT_EQ(Checksum64Hex(0x62615e66d85192a3ULL), "62615e66d85192a3");
}

// The same bytes in pieces give the same checksum, wherever the cuts fall
// (inside a block, on a block's edge, pieces smaller than a block, empty
// ones); pieces that do not add up to the total give 0.
TEST(Checksum64, InPiecesAsAtOnce) {
  std::string big(3 * 1048576 + 12345, '0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('0' + (i * 7 + i / 13) % 10);
  // Cut positions are absolute offsets into the string. Two equal offsets in a row give an empty
  // piece, and the last piece, from the final cut to the end, is added after the inner loop.
  const std::vector<std::vector<std::size_t>> cuts = {
      {},
      {1048576, 2 * 1048576},
      {1, 2, 3, 1048575, 1048577, 3 * 1048576},
      {500000, 500000, 1000000, 2600000},  // an empty piece
      {big.size()},
  };
  for (const auto& at : cuts) {
    for (int threads : {1, 3}) {
      // The stream is told the total size up front, which is what lets it detect a short input at
      // Finish.
      Checksum64Stream sum(big.size());
      std::size_t from = 0;
      for (std::size_t to : at) {
        sum.Add(std::string_view(big).substr(from, to - from), threads);
        from = to;
      }
      sum.Add(std::string_view(big).substr(from), threads);
      EXPECT_EQ(sum.Finish(), 0x85ca3030b83606ccULL) << at.size() << " cuts, " << threads << " threads";
    }
  }
  // A stream expecting zero bytes gives the same value as the one-shot checksum of an empty
  // string.
  Checksum64Stream empty(0);
  EXPECT_EQ(empty.Finish(), Checksum64("", 1));
  // The stream expects the full size but receives one byte fewer, so Finish must return 0.
  Checksum64Stream short_of(big.size());
  short_of.Add(std::string_view(big).substr(1), 2);
  EXPECT_EQ(short_of.Finish(), 0u);
}

}  // namespace
}  // namespace pl::digits
