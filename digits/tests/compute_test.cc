// The computed digits against MPFR's, digit for digit.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "digits/large_blocks.h"
#include "digits/ntt.h"
#include "digits/pi_compute.h"
#include "digits/reference.h"
#include "digits/spill_file.h"
#include "digits/tests/kernels.h"

namespace pl::digits {
namespace {

// First position (1-based) where the strings differ, 0 if none.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return i + 1;
  return a.size() == b.size() ? 0 : std::min(a.size(), b.size()) + 1;
}

TEST(ComputePiDigits, StartsWithKnownDigits) {
  EXPECT_EQ(PiDigits(1), "1");
  EXPECT_EQ(PiDigits(50), "14159265358979323846264338327950288419716939937510");
}

// Counts chosen for the shape of the conversion: a single leaf, just past one
// leaf (5000 digits), uneven trees, and cuts at and inside the six nines at
// digits 762 to 767, where the remainder after the cut is nearly 1.
TEST(ComputePiDigits, EqualsMpfrForAwkwardCounts) {
  const std::string reference = MpfrPiDigits(130007);
  ASSERT_EQ(reference.size(), 130007u);
  for (std::uint64_t count : {761, 762, 763, 766, 767, 768, 4999, 5000, 5001, 10001, 40001, 130007}) {
    for (unsigned threads : {1u, 2u}) {
      const std::string digits = PiDigits(count, threads);
      EXPECT_EQ(FirstDifference(digits, reference.substr(0, count)), 0u)
          << count << " digits on " << threads << " threads";
    }
  }
}

// With every transform kernel this processor runs.
TEST(ComputePiDigits, MillionDigitsEqualMpfr) {
  const std::string reference = MpfrPiDigits(1000000);
  for (ntt::Kernels k : test::RunnableKernels()) {
    test::ScopedKernel use(k);
    const std::string digits = PiDigits(1000000, 2);
    ASSERT_EQ(digits.size(), 1000000u);
    EXPECT_EQ(FirstDifference(digits, reference), 0u) << "kernel " << ntt::KernelName(k);
  }
}

// Every memory plan gives every digit: the largest products cut into
// pieces, the numbers that wait written to disk and read back, the
// conversion's halves one after the other. The large blocks stay within
// the plan's limit (the count is small, so that holds with room), go back
// at the end, and the spill file leaves nothing in its folder.
TEST(ComputePiDigits, EveryMemoryPlanEqualsMpfr) {
  constexpr std::uint64_t kCount = 300007;
  const std::string reference = MpfrPiDigits(kCount);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("pl_digits_plans_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  LargeBlocks& blocks = LargeBlocks::Instance();
  for (const MemoryPlan& plan : Plans(kCount)) {
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(plan.name + ", threads " + std::to_string(threads));
      SpillFile spill(dir);
      ComputeOptions options;
      options.threads = threads;
      options.plan = plan;
      options.spill = &spill;
      StringSink sink(kCount);
      Progress progress = Progress::Silent();
      blocks.ResetPeak();
      ComputePiDigits(kCount, options, sink, progress);
      EXPECT_EQ(FirstDifference(sink.digits(), reference), 0u);
      EXPECT_EQ(spill.peak_bytes() > 0, plan.spill);
      EXPECT_LE(blocks.usage().peak, plan.large_bytes);
      EXPECT_EQ(blocks.usage().idle, 0u);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);

  ComputeOptions no_file;
  no_file.plan = LeanestPlan(kCount);
  StringSink sink(kCount);
  Progress progress = Progress::Silent();
  EXPECT_THROW(ComputePiDigits(kCount, no_file, sink, progress), std::invalid_argument);
}

// The progress of a plan that keeps numbers on disk and cuts its products:
// the phases' shares follow the plan, and the series, with its numbers'
// time on disk, reaches its whole share before the next phase begins (no
// jump at its end that the time left would not have foreseen).
TEST(ComputePiDigits, ProgressFollowsThePlan) {
  constexpr std::uint64_t kCount = 1000000;
  const MemoryPlan fastest = Plans(kCount).front(), leanest = LeanestPlan(kCount);
  const std::vector<PhaseWeight> plain = ComputePhases(kCount, fastest);
  const std::vector<PhaseWeight> lean = ComputePhases(kCount, leanest);
  ASSERT_EQ(plain.size(), lean.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_DOUBLE_EQ(plain[i].weight, ComputePhases()[i].weight) << plain[i].name;
    EXPECT_GE(lean[i].weight, plain[i].weight) << lean[i].name;
  }
  EXPECT_GT(lean[kConversion].weight, plain[kConversion].weight);

  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  SpillFile spill(dir);
  ComputeOptions options;
  options.threads = 2;
  options.plan = leanest;
  options.spill = &spill;
  std::ostringstream out;
  Progress progress(out, false, lean);
  StringSink sink(kCount);
  ComputePiDigits(kCount, options, sink, progress);
  double total = 0;
  for (const PhaseWeight& p : lean) total += p.weight;
  const double series_share = 100 * lean[kSeries].weight / total;
  // The last line of the series before the square root begins.
  int last = -1;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("series") == std::string::npos) continue;
    const std::size_t pct = line.find('%');
    ASSERT_NE(pct, std::string::npos) << line;
    last = std::stoi(line.substr(line.rfind(' ', pct) + 1, pct));
  }
  EXPECT_GE(last, series_share - 7) << out.str();
  EXPECT_GT(spill.peak_bytes(), 0u);
}

TEST(ComputePiDigits, ReportsEveryPhaseToTheEnd) {
  std::ostringstream out;
  Progress progress(out, false, ComputePhases());
  StringSink sink(5000);
  ComputePiDigits(5000, 2, sink, progress);
  EXPECT_DOUBLE_EQ(progress.Percent(), 100.0);
  for (const auto& phase : ComputePhases())
    EXPECT_NE(out.str().find(phase.name), std::string::npos) << phase.name;
}

TEST(ComputePiDigits, RefusesZeroDigits) {
  StringSink sink(0);
  Progress progress = Progress::Silent();
  EXPECT_THROW(ComputePiDigits(0, 1, sink, progress), std::invalid_argument);
}

}  // namespace
}  // namespace pl::digits
