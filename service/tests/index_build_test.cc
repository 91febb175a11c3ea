// The index build within a memory bound, and how it treats the files
// around it: the same bytes whatever the ranges, the plan for a bound, one
// builder at a time, and no temporary file left behind (on errors, by dead
// builders, on SIGTERM).
#include "service/index_build.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/index_file.h"
#include "service/index_format.h"
#include "service/pi_index.h"
#include "service/tests/test_support.h"

namespace pl::service {
namespace {

using test::MillionDigits;
using test::TempDir;
using test::WriteFile;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string RandomDigits(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string d(n, '0');
  for (char& c : d) c = static_cast<char>('0' + rng() % 10);
  return d;
}

// However many ranges the postings are made in, the index is the same file,
// byte for byte: files of several shapes (table depths 3 to 5), cut into
// one range, a few, and fifty.
TEST(IndexBuild, TheSameFileWhateverTheRanges) {
  TempDir dir;
  for (std::size_t n : {12345u, 200000u, 1000000u}) {
    const std::string path = dir.File("pi-" + std::to_string(n) + ".txt");
    WriteFile(path, MillionDigits().substr(0, n));
    const std::uint64_t positions = (n - static_cast<std::uint64_t>(ShapeFor(n).key_len)) / 2 + 1;
    std::string whole;
    for (std::uint64_t range : {std::uint64_t{0}, positions / 3, positions / 7, positions / 50}) {
      IndexOptions options;
      options.range_positions = range;
      options.threads = range % 2 ? 3 : 2;
      const std::string idx = path + "." + std::to_string(range) + ".idx";
      std::string error;
      auto index = PiIndex::Open(path, idx, options, error);
      ASSERT_TRUE(index) << error;
      if (range == 0) {
        whole = test::ReadFile(idx);
        EXPECT_FALSE(whole.empty());
      } else {
        EXPECT_EQ(test::ReadFile(idx), whole) << "n=" << n << ", at most " << range << " positions at once";
      }
      EXPECT_EQ(index->FindFirst("999999"), test::NaiveFind(MillionDigits().substr(0, n), "999999"));
    }
  }
}

// A file of one digit over and over has all its positions in one bucket,
// which a range cannot split: a bound below it is refused with what would do.
TEST(IndexBuild, DigitsTooUnevenForTheBoundAreRefusedWithWhatWouldDo) {
  TempDir dir;
  const std::string path = dir.File("sevens.txt");
  WriteFile(path, std::string(100000, '7'));
  IndexOptions options;
  options.range_positions = 1000;
  std::string error;
  OpenFailure failure = OpenFailure::kNone;
  EXPECT_FALSE(PiIndex::Open(path, path + ".idx", options, error, &failure));
  EXPECT_EQ(failure, OpenFailure::kBuild);
  EXPECT_NE(error.find("too uneven for the memory bound"), std::string::npos) << error;
  EXPECT_NE(error.find("a build needs at least"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(path + ".idx"));
  options.range_positions = 0;  // from the bound: one range holds them all
  auto index = PiIndex::Open(path, path + ".idx", options, error);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(index->Count("777"), 99998u);
}

// The plan at a billion digits, the figures of the machine it is meant for:
// within 3 GiB; the default of a machine of 8 GiB fits it with room to spare;
// a machine with plenty takes one range; a bound too small is refused with
// the least that would do.
TEST(IndexBuild, PlansWithinTheBound) {
  const std::uint64_t n = 1000000000;
  const std::uint64_t positions = (n - 7) / 2 + 1;
  std::string error;
  auto three = PlanBuild(n, 2, 3 * kGiB, 0, error);
  ASSERT_TRUE(three) << error;
  EXPECT_LE(three->peak, 3 * kGiB);
  EXPECT_LT(three->range_positions, positions / 2);  // at least three ranges
  EXPECT_GT(three->range_positions, positions / 5);  // and not many more

  const std::uint64_t eight = 8 * kGiB;
  EXPECT_EQ(DefaultBuildMemory(eight), 4 * kGiB);
  auto laptop = PlanBuild(n, 4, DefaultBuildMemory(eight), 0, error);
  ASSERT_TRUE(laptop) << error;
  EXPECT_LE(laptop->peak, 4 * kGiB);

  auto big = PlanBuild(n, 2, DefaultBuildMemory(24 * kGiB), 0, error);
  ASSERT_TRUE(big) << error;
  EXPECT_EQ(big->range_positions, positions);

  EXPECT_FALSE(PlanBuild(n, 2, 900 * kMiB, 0, error));
  EXPECT_NE(error.find("building the index of 1000000000 digits needs at least "), std::string::npos) << error;
  EXPECT_NE(error.find("the bound is 900 MiB"), std::string::npos) << error;
  // The least it names is enough.
  const std::uint64_t least = std::stoull(error.substr(error.find("at least ") + 9)) * kMiB;
  EXPECT_TRUE(PlanBuild(n, 2, least, 0, error)) << error;
  EXPECT_FALSE(PlanBuild(n, 2, least - 2 * kMiB, 0, error));
}

// Two builders of one index at once: one builds, the other waits for it
// and then uses its index.
TEST(IndexBuild, OneBuilderAtATime) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  WriteFile(path, MillionDigits());
  std::optional<PiIndex> results[2];
  std::string errors[2];
  std::vector<std::thread> builders;
  for (int b = 0; b < 2; ++b) {
    builders.emplace_back([&, b] { results[b] = PiIndex::Open(path, path + ".idx", {}, errors[b]); });
  }
  for (auto& t : builders) t.join();
  ASSERT_TRUE(results[0]) << errors[0];
  ASSERT_TRUE(results[1]) << errors[1];
  EXPECT_EQ(results[0]->built() + results[1]->built(), 1);
  const PiIndex& waited = results[0]->built() ? *results[1] : *results[0];
  EXPECT_EQ(waited.FindFirst("999999"), 762u);
  EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"pi.txt", "pi.txt.idx", "pi.txt.idx.lock"}));
}

// What builders left when they died is removed by the next one; other
// files of the folder stay.
TEST(IndexBuild, TemporariesOfDeadBuildersAreRemoved) {
  TempDir dir;
  const std::string path = dir.File("pi.txt");
  WriteFile(path, MillionDigits().substr(0, 20000));
  WriteFile(dir.File("pi.txt.idx.tmp.4242"), std::string(100000, 'x'));  // an earlier version's name
  WriteFile(dir.File("pi.txt.idx.tmp.77.00112233aabbccdd"), std::string(100000, 'x'));
  WriteFile(dir.File("pi.txt.idx.tmpfile"), "mine");
  WriteFile(dir.File("other.idx.tmp.1"), "not this index's");
  std::string error;
  auto index = PiIndex::Open(path, path + ".idx", {}, error);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"other.idx.tmp.1", "pi.txt", "pi.txt.idx",
                                                             "pi.txt.idx.lock", "pi.txt.idx.tmpfile"}));
  std::string notes;
  for (const auto& note : index->notes()) notes += note + "\n";
  EXPECT_NE(notes.find("removed pi.txt.idx.tmp.4242, left by a build that did not finish"), std::string::npos)
      << notes;
}

// The temporary file: created new (never an existing file), with a name
// nobody can guess when it has one, removed on every path but success; a
// folder that cannot be written or lacks the room is found before any work.
TEST(IndexBuild, TemporaryFilesAreNewAndLeaveNothingBehind) {
  TempDir dir;
  const std::string idx = dir.File("pi.txt.idx");
  std::string error;
  {
    auto a = NewIndexFile::Create(idx, 1000, error, /*allow_unnamed=*/false);
    auto b = NewIndexFile::Create(idx, 1000, error, false);
    ASSERT_TRUE(a && b) << error;
    EXPECT_NE(a->name(), b->name());
    EXPECT_EQ(a->name().rfind(idx + ".tmp." + std::to_string(getpid()) + ".", 0), 0u) << a->name();
    EXPECT_EQ(a->name().size(), idx.size() + 5 + std::to_string(getpid()).size() + 1 + 16);
    EXPECT_EQ(std::filesystem::file_size(a->name()), 1000u);  // the room is reserved
    auto unnamed = NewIndexFile::Create(idx, 1000, error);
    ASSERT_TRUE(unnamed) << error;
    EXPECT_EQ(unnamed->name(), "");  // O_TMPFILE: no name until it is committed
  }
  EXPECT_EQ(Listing(dir.File("")), std::vector<std::string>{});

  EXPECT_FALSE(NewIndexFile::Create(dir.File("no/such/folder/pi.txt.idx"), 1000, error));
  EXPECT_NE(error.find("cannot create a file in the folder"), std::string::npos) << error;
  EXPECT_FALSE(NewIndexFile::Create(idx, std::uint64_t{1} << 62, error));
  EXPECT_NE(error.find("bytes free; the index needs 4611686018427387904"), std::string::npos) << error;
  EXPECT_EQ(Listing(dir.File("")), std::vector<std::string>{});

  // A build that fails (a byte that is not a digit) leaves the folder as
  // it found it but for the lock, whichever kind of temporary it wrote.
  const std::string path = dir.File("pi.txt");
  WriteFile(path, MillionDigits().substr(0, 30000) + "x" + MillionDigits().substr(0, 100));
  for (bool unnamed : {true, false}) {
    IndexOptions options;
    options.unnamed_temporary = unnamed;
    OpenFailure failure = OpenFailure::kNone;
    EXPECT_FALSE(PiIndex::Open(path, idx, options, error, &failure));
    EXPECT_EQ(failure, OpenFailure::kBuild);
    EXPECT_NE(error.find("byte 30001 is not a digit"), std::string::npos) << error;
    EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"pi.txt", "pi.txt.idx.lock"}));
  }
}

// A signal in the middle of a build through a named temporary: SIGTERM
// removes the temporary and ends the process as it would have; SIGINT that
// the process ignores (a job a shell started in the background) changes
// nothing, and the build finishes.
TEST(IndexBuild, ASignalDuringABuildRemovesItsTemporaryOrNothing) {
  struct Case {
    int signal;
    bool ignored;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(c.signal);
    TempDir dir;
    const std::string path = dir.File("pi.txt");
    WriteFile(path, RandomDigits(6000000, 7));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.ignored) signal(c.signal, SIG_IGN);
      IndexOptions options;
      options.unnamed_temporary = false;
      options.threads = 1;
      std::string error;
      _exit(PiIndex::Open(path, path + ".idx", options, error) ? 0 : 1);
    }
    bool seen = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < give_up) {
      for (const std::string& name : Listing(dir.File(""))) seen = seen || name.starts_with("pi.txt.idx.tmp.");
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << "the build never wrote its temporary";
    kill(pid, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"pi.txt", "pi.txt.idx", "pi.txt.idx.lock"}));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_EQ(Listing(dir.File("")), (std::vector<std::string>{"pi.txt", "pi.txt.idx.lock"}));
    }
  }
}

}  // namespace
}  // namespace pl::service
